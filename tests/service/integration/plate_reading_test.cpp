// The plate reader: the line decoding and its plate rules, the model loading, the EXIF
// orientation, the finder and reader on pictures drawn in typefaces the reader's training
// never saw; then the service as curl meets it without a usable model and with a sideways
// phone photograph.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plate_picture.h"
#include "service/imaging/image_info.h"
#include "service/imaging/picture.h"
#include "service/plates/plate_finder.h"
#include "service/plates/plate_model.h"
#include "service/plates/plate_reader.h"
#include "service_curl.h"
#include "service_process.h"

namespace service {
namespace {

// The class of one character of a number: 1 to 31 provinces, then letters, then digits.
int ClassOf(const std::string& character) {
    for (int i = 0; i < 31; ++i) {
        if (character == provinceNames[i]) return 1 + i;
    }
    std::string_view letters(plateLetters);
    if (letters.find(character[0]) != std::string_view::npos) {
        return 32 + int(letters.find(character[0]));
    }
    return 56 + (character[0] - '0');
}

// One column of the network's output: the classes given, the rest shared evenly.
struct Column {
    std::vector<std::pair<std::string, float>> classes;  // "" is the blank
};

cv::Mat Line(const std::vector<Column>& columns) {
    cv::Mat p(int(columns.size()), plateClasses, CV_32F);
    for (int t = 0; t < p.rows; ++t) {
        float left = 1;
        for (const auto& [c, q] : columns[t].classes)
            left -= q;
        p.row(t).setTo(left / plateClasses);
        for (const auto& [c, q] : columns[t].classes)
            p.at<float>(t, c.empty() ? 0 : ClassOf(c)) += q;
    }
    return p;
}

// Each character sure, a blank between.
std::vector<Column> Sure(const std::vector<std::string>& characters) {
    std::vector<Column> out{{{{"", 0.99f}}}};
    for (const std::string& c : characters) {
        out.push_back({{{c, 0.98f}}});
        out.push_back({{{"", 0.99f}}});
    }
    return out;
}

std::vector<std::string> Split(const std::string& number) {
    std::vector<std::string> out{number.substr(0, 3)};
    for (char c : number.substr(3))
        out.push_back(std::string(1, c));
    return out;
}

TEST(DecodePlateLine, PicksWhatEachPlaceAllows) {
    auto with = [](std::string number, size_t at, Column column) {
        std::vector<Column> line = Sure(Split(number));
        line[1 + 2 * at] = column;
        return line;
    };
    struct {
        const char* what;
        std::vector<Column> line;
        const char* number;  // "" for no reading
        PlateColor color;
    } cases[] = {
        {"blue", Sure(Split("京A12345")), "京A12345", PlateColor::Blue},
        {"green, small vehicle", Sure(Split("沪AD12345")), "沪AD12345", PlateColor::Green},
        {"green, large vehicle", Sure(Split("沪A12345F")), "沪A12345F", PlateColor::Green},
        {"the office letter is never a digit", with("京B12345", 1, {{{"8", 0.6f}, {"B", 0.3f}}}),
         "京B12345", PlateColor::Blue},
        {"the province is never a letter", with("京A12345", 0, {{{"A", 0.5f}, {"京", 0.2f}}}),
         "京A12345", PlateColor::Blue},
        {"a small green serial starts with D or F",
         with("沪AD12345", 2, {{{"0", 0.6f}, {"D", 0.3f}}}), "沪AD12345", PlateColor::Green},
        {"a large green serial ends in D or F", with("沪A12345F", 7, {{{"E", 0.6f}, {"F", 0.3f}}}),
         "沪A12345F", PlateColor::Green},
        {"digits after a small green plate's mark",
         with("沪AD12345", 5, {{{"S", 0.6f}, {"3", 0.3f}}}), "沪AD12345", PlateColor::Green},
        {"blue serials take letters", with("京A1B345", 3, {{{"B", 0.6f}, {"8", 0.3f}}}), "京A1B345",
         PlateColor::Blue},
        {"twice the same character, a blank between", Sure(Split("京A11234")), "京A11234",
         PlateColor::Blue},
        {"six characters are no plate", Sure(Split("京A1234")), "", PlateColor::Unknown},
        {"nine characters are no plate", Sure(Split("京A1234567")), "", PlateColor::Unknown},
        {"nothing but blanks", {{{{"", 0.99f}}}, {{{"", 0.99f}}}}, "", PlateColor::Unknown},
    };
    for (const auto& c : cases) {
        std::optional<PlateReading> reading = DecodePlateLine(Line(c.line));
        EXPECT_EQ(reading ? reading->number : "", c.number) << c.what;
        if (!reading) continue;
        EXPECT_EQ(reading->color, c.color) << c.what;
        EXPECT_GT(reading->confidence, 0) << c.what;
        EXPECT_LE(reading->confidence, 1) << c.what;
    }
}

TEST(DecodePlateLine, ConfidenceFallsWithAnUnsureCharacter) {
    std::vector<Column> sure = Sure(Split("京A12345"));
    std::vector<Column> unsure = sure;
    unsure[5] = {{{"2", 0.4f}, {"Z", 0.35f}}};
    double a = DecodePlateLine(Line(sure))->confidence;
    double b = DecodePlateLine(Line(unsure))->confidence;
    EXPECT_GT(a, 0.8);
    EXPECT_LT(b, 0.5);
}

// The calibration's temperature changes the confidence answered, never the reading: the same
// number and the same raw confidence at 1 and at 1.7; at 1 the confidence is the raw one, at
// 1.7 it is lower for a line with an unsure character.
TEST(DecodePlateLine, TemperatureMovesTheConfidenceNotTheReading) {
    std::vector<Column> unsure = Sure(Split("京A12345"));
    unsure[5] = {{{"1", 0.6f}, {"7", 0.3f}}};
    cv::Mat p = Line(unsure);
    std::optional<PlateReading> raw = DecodePlateLine(p, 1);
    std::optional<PlateReading> warm = DecodePlateLine(p, 1.7);
    ASSERT_TRUE(raw && warm);
    EXPECT_EQ(raw->number, "京A12345");
    EXPECT_EQ(warm->number, raw->number);
    EXPECT_EQ(warm->color, raw->color);
    EXPECT_EQ(raw->confidence, raw->rawConfidence);
    EXPECT_EQ(warm->rawConfidence, raw->rawConfidence);
    EXPECT_LT(warm->confidence, raw->confidence - 0.05);
    EXPECT_GT(warm->confidence, 0);
}

// The reader's calibration file: comment lines, and one temperature from 0.1 to 10.
TEST(PlateCalibration, ReadsOneTemperature) {
    struct {
        const char* text;
        double temperature;  // 0: refused
    } cases[] = {
        {"# written by calibrate.py\ntemperature\t1.70\n", 1.7},
        {"temperature 1.00", 1},
        {"\n# a comment\n\ntemperature\t 2.5\n# another\n", 2.5},
        {"temperature\t10", 10},
        {"temperature\t0.1", 0.1},
        {"", 0},
        {"# only a comment\n", 0},
        {"temperature\n", 0},
        {"temperature\t\n", 0},
        {"temperature\tabc\n", 0},
        {"temperature\t1.7x\n", 0},
        {"temperature\t1.7 2\n", 0},
        {"temperature\t0\n", 0},
        {"temperature\t-1.7\n", 0},
        {"temperature\t0.09\n", 0},
        {"temperature\t10.5\n", 0},
        {"temperature\tnan\n", 0},
        {"temperature\tinf\n", 0},
        {"temperature\t1.7\ntemperature\t1.7\n", 0},
        {"threshold\t0.9\n", 0},
        {"temperature\t1.7\nthreshold\t0.9\n", 0},
        {"Temperature\t1.7\n", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        std::optional<double> t = ParsePlateCalibration(c.text, error);
        EXPECT_EQ(t.has_value(), c.temperature != 0) << c.text << ": " << error;
        EXPECT_EQ(error.empty(), c.temperature != 0) << c.text << ": " << error;
        if (t) {
            EXPECT_DOUBLE_EQ(*t, c.temperature) << c.text;
        }
    }
}

TEST(DecodePlateLine, RefusesMalformedScores) {
    cv::Mat nan(8, plateClasses, CV_32F, cv::Scalar(std::nanf("")));
    EXPECT_FALSE(DecodePlateLine(nan));
    EXPECT_FALSE(DecodePlateLine(cv::Mat()));
    EXPECT_FALSE(DecodePlateLine(cv::Mat(8, plateClasses - 1, CV_32F, cv::Scalar(0.1))));
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Lines of network scores (T x plateClasses logits) for setting the two decodings side by
// side: plates drawn as sure lines, and random lines with a plate's characters standing out
// over one to three columns each, blanks between or not, near ties with a second class, some
// characters in places that do not allow them, and some of no plate's length.
std::vector<cv::Mat> ScoreLines() {
    std::vector<cv::Mat> lines;
    auto logits = [](const cv::Mat& p) {
        cv::Mat out;
        cv::log(p, out);
        return out;
    };
    for (const char* number : {"京A12345", "沪AD12345", "沪A12345F", "粤BZ7Q81", "京A1234"})
        lines.push_back(logits(Line(Sure(Split(number)))));
    std::mt19937 rng(20261214);
    std::normal_distribution<float> noise(0, 1.5f);
    std::uniform_int_distribution<int> anyClass(1, plateClasses - 1), coin(0, 3), width(1, 3);
    std::uniform_real_distribution<float> lead(1, 9);
    for (int n = 0; n < 400; ++n) {
        cv::Mat z(32, plateClasses, CV_32F);
        for (int t = 0; t < z.rows; ++t) {
            for (int k = 0; k < z.cols; ++k)
                z.at<float>(t, k) = noise(rng);
        }
        std::vector<bool> character(z.rows, false);
        int characters = std::array{6, 7, 7, 8}[coin(rng)];
        int t = 1;
        for (int i = 0; i < characters && t < z.rows; ++i) {
            // Mostly a class the place allows; now and then any class.
            int k = anyClass(rng);
            if (coin(rng) != 0) {
                k = i == 0 ? 1 + k % 31 : i == 1 ? 32 + k % 24 : 32 + k % 34;
            }
            int columns = width(rng);
            for (int c = 0; c < columns && t < z.rows; ++c, ++t) {
                float own = 6 + lead(rng);
                z.at<float>(t, k) += own;
                character[t] = true;
                // A rival close behind now and then, rarely one as strong.
                if (coin(rng) == 0)
                    z.at<float>(t, anyClass(rng)) += own - (coin(rng) == 0 ? 1 : 3) * noise(rng);
            }
            if (coin(rng) != 0) ++t;  // a blank column between
        }
        for (int t = 0; t < z.rows; ++t) {
            if (!character[t]) z.at<float>(t, 0) += 8;  // the blank leads between characters
        }
        lines.push_back(z);
    }
    return lines;
}

const std::string readerModel = servicetest::SourcePath("service/models/plate-reader.onnx");
const std::string finderModel = servicetest::SourcePath("service/models/plate-finder.onnx");

// The training tool sets the reader's confidence with its own decoding of the network's
// scores (tools/plate-model/decoding.py): it must read every line as the service does, to
// the number and the confidence, at the network's own scale and at a calibration's
// temperature, or the calibration tunes a confidence the service never gives.
TEST(DecodePlateLine, ReadsAsTheTrainingToolDoes) {
    servicetest::TempDir dir;
    std::vector<cv::Mat> lines = ScoreLines();
    std::string input;
    char value[32];
    for (const cv::Mat& z : lines) {
        input += std::to_string(z.rows);
        for (int t = 0; t < z.rows; ++t) {
            for (int k = 0; k < z.cols; ++k) {
                std::snprintf(value, sizeof value, " %.9g", z.at<float>(t, k));
                input += value;
            }
        }
        input += "\n";
    }
    std::string in = WriteFile(dir.Path() + "/lines.txt", input);
    for (double temperature : {1.0, 1.7}) {
        SCOPED_TRACE("temperature " + std::to_string(temperature));
        std::string out = dir.Path() + "/readings.txt";
        // Debian's Python, where scripts/install-deps puts numpy.
        std::string command = "/usr/bin/python3 " +
                              servicetest::SourcePath("tools/plate-model/decoding.py") + " " +
                              std::to_string(temperature) + " < " + in + " > " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream readings(out);
        int read = 0, none = 0, blue = 0, green = 0, lower = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string line;
            ASSERT_TRUE(std::getline(readings, line)) << "no reading for line " << i;
            std::optional<PlateReading> ours =
                DecodePlateLine(ClassProbabilities(lines[i]), temperature);
            if (line == "none") {
                EXPECT_FALSE(ours) << "line " << i << ": the service reads " << ours->number;
                ++none;
                continue;
            }
            std::istringstream fields(line);
            std::string number;
            double confidence = -1, raw = -1;
            fields >> number >> confidence >> raw;
            ASSERT_GE(raw, 0) << line;
            ASSERT_TRUE(ours) << "line " << i << ": the tool reads " << line;
            EXPECT_EQ(ours->number, number) << "line " << i;
            EXPECT_NEAR(ours->confidence, confidence, 1e-5 + 1e-4 * confidence) << "line " << i;
            EXPECT_NEAR(ours->rawConfidence, raw, 1e-5 + 1e-4 * raw) << "line " << i;
            ++read;
            (ours->color == PlateColor::Green ? green : blue) += 1;
            lower += confidence < raw - 1e-3;
        }
        // Every kind of line was there: blue and green readings, and lines that read as
        // none; and above 1, readings whose confidence the temperature moved.
        EXPECT_GE(blue, 20);
        EXPECT_GE(green, 20);
        EXPECT_GE(none, 20);
        EXPECT_EQ(read + none, int(lines.size()));
        if (temperature != 1) {
            EXPECT_GE(lower, 20);
        }
    }
}

// Each model loads, and nothing else does in its place: not the other plate model either.
TEST(PlateModel, LoadsOnlyAUsableModel) {
    servicetest::TempDir dir;
    struct Loader {
        const char* name;
        std::optional<OnnxModel> (*load)(const std::string&, std::string&);
        std::string model, other;
    } loaders[] = {{"reader", LoadPlateModel, readerModel, finderModel},
                   {"finder", LoadFinderModel, finderModel, readerModel}};
    for (const Loader& loader : loaders) {
        std::string good = servicetest::ReadFile(loader.model);
        ASSERT_FALSE(good.empty()) << loader.name;
        std::string cut = dir.Path() + "/" + loader.name + "-half.onnx";
        struct {
            const char* what;
            std::string path;
            bool loads;
        } cases[] = {
            {"the trained model", loader.model, true},
            {"the other plate model", loader.other, false},
            {"missing", dir.Path() + "/none.onnx", false},
            {"a directory", dir.Path(), false},
            {"empty", WriteFile(dir.Path() + "/empty.onnx", ""), false},
            {"cut in half", WriteFile(cut, good.substr(0, good.size() / 2)), false},
            {"not a model", WriteFile(dir.Path() + "/text.onnx", std::string(5000, 'x')), false},
        };
        for (const auto& c : cases) {
            std::string error;
            std::optional<OnnxModel> model = loader.load(c.path, error);
            EXPECT_EQ(model.has_value(), c.loads) << loader.name << ", " << c.what << ": " << error;
            EXPECT_EQ(error.empty(), c.loads) << loader.name << ", " << c.what << ": " << error;
            if (!c.loads) {
                EXPECT_NE(error.find(c.path), std::string::npos) << error;
            }
        }
    }
}

// The finder's input: the picture letterboxed at the top left, blue first, 0 to 1, grey
// around it, for a wide and a tall picture, smaller and larger than the input.
TEST(FinderInput, LetterboxedBlueFirst) {
    struct {
        int width, height;
        double scale;
    } cases[] = {{768, 384, 0.5}, {100, 200, 1.92}, {384, 384, 1}};
    for (const auto& c : cases) {
        // Left half red, right half blue.
        cv::Mat rgb(c.height, c.width, CV_8UC3, cv::Scalar(0, 0, 255));
        rgb(cv::Rect(0, 0, c.width / 2, c.height)).setTo(cv::Scalar(255, 0, 0));
        double scale = 0;
        cv::Mat blob = FinderInput(rgb, scale);
        EXPECT_NEAR(scale, c.scale, 1e-9) << c.width;
        ASSERT_EQ(blob.dims, 4);
        ASSERT_EQ(blob.size[0], 1);
        ASSERT_EQ(blob.size[1], 3);
        ASSERT_EQ(blob.size[2], finderInputSide);
        ASSERT_EQ(blob.size[3], finderInputSide);
        auto at = [&](int channel, int x, int y) {
            return blob.ptr<float>(0, channel)[y * finderInputSide + x];
        };
        int w = int(std::lround(c.width * scale)), h = int(std::lround(c.height * scale));
        // Red on the left: the third channel; blue on the right: the first.
        EXPECT_NEAR(at(2, 2, h / 2), 1, 0.01) << c.width;
        EXPECT_NEAR(at(0, 2, h / 2), 0, 0.01) << c.width;
        EXPECT_NEAR(at(0, w - 3, h / 2), 1, 0.01) << c.width;
        EXPECT_NEAR(at(2, w - 3, h / 2), 0, 0.01) << c.width;
        // Grey beyond the picture.
        if (w < finderInputSide) {
            EXPECT_NEAR(at(1, w + 1, h / 2), 0.5, 0.01) << c.width;
        }
        if (h < finderInputSide) {
            EXPECT_NEAR(at(1, w / 2, h + 1), 0.5, 0.01) << c.width;
        }
        EXPECT_NEAR(at(0, finderInputSide - 1, finderInputSide - 1),
                    w < finderInputSide || h < finderInputSide ? 0.5 : 1, 0.01)
            << c.width;
    }
}

// The finder's outputs as the network gives them, with plates placed in given cells.
struct FinderOutputs {
    cv::Mat heat{std::vector<int>{1, 1, finderCells, finderCells}, CV_32F, cv::Scalar(0)};
    cv::Mat corners{std::vector<int>{1, 8, finderCells, finderCells}, CV_32F, cv::Scalar(0)};

    // A plate of score at cell (row, column), its corners given in input pixels.
    void Put(int row, int column, float score, std::array<cv::Point2f, 4> at) {
        heat.ptr<float>(0, 0)[row * finderCells + column] = score;
        cv::Point2f centre(4.0f * column + 2, 4.0f * row + 2);
        for (int k = 0; k < 4; ++k) {
            cv::Point2f offset = (at[k] - centre) / float(finderInputSide);
            corners.ptr<float>(0, 2 * k)[row * finderCells + column] = offset.x;
            corners.ptr<float>(0, 2 * k + 1)[row * finderCells + column] = offset.y;
        }
    }
};

// A plate w x h input pixels about (x, y).
std::array<cv::Point2f, 4> Box(float x, float y, float w, float h) {
    return {cv::Point2f(x - w / 2, y - h / 2), cv::Point2f(x + w / 2, y - h / 2),
            cv::Point2f(x + w / 2, y + h / 2), cv::Point2f(x - w / 2, y + h / 2)};
}

std::string Found(const std::vector<PlateCandidate>& plates) {
    std::string out;
    for (const PlateCandidate& p : plates) {
        char text[96];
        std::snprintf(text, sizeof text, "%s(%.0f,%.0f %.2f)", out.empty() ? "" : " ",
                      p.corners[0].x, p.corners[0].y, p.plausibility);
        out += text;
    }
    return out;
}

// Long only for its table: one row a case; the loop that checks them is short.
TEST(DecodeFinderOutput, PeaksAboveTheThresholdBestFirst) {
    struct {
        const char* what;
        std::function<void(FinderOutputs&)> put;
        double scale;
        const char* found;  // each plate's top-left corner in the picture and its score
    } cases[] = {
        {"nothing", [](FinderOutputs&) {}, 1, ""},
        {"one plate, its corners from its own cell",
         [](FinderOutputs& o) { o.Put(50, 20, 0.9f, Box(82, 202, 80, 24)); }, 1, "(42,190 0.90)"},
        {"mapped back to the picture's pixels",
         [](FinderOutputs& o) { o.Put(50, 20, 0.9f, Box(82, 202, 80, 24)); }, 0.5, "(84,380 0.90)"},
        {"under the threshold",
         [](FinderOutputs& o) { o.Put(50, 20, 0.29f, Box(82, 202, 80, 24)); }, 1, ""},
        {"at the threshold", [](FinderOutputs& o) { o.Put(50, 20, 0.3f, Box(82, 202, 80, 24)); }, 1,
         "(42,190 0.30)"},
        {"a neighbour of a higher cell is no plate of its own",
         [](FinderOutputs& o) {
             o.Put(50, 20, 0.9f, Box(82, 202, 80, 24));
             o.Put(51, 21, 0.8f, Box(150, 300, 80, 24));
         },
         1, "(42,190 0.90)"},
        {"two plates, the better first",
         [](FinderOutputs& o) {
             o.Put(10, 10, 0.5f, Box(42, 42, 60, 20));
             o.Put(60, 60, 0.95f, Box(242, 242, 100, 30));
         },
         1, "(192,227 0.95) (12,32 0.50)"},
        {"a plate overlapping a better one by more than a half is that one",
         [](FinderOutputs& o) {
             o.Put(50, 20, 0.9f, Box(82, 202, 80, 24));
             o.Put(50, 23, 0.6f, Box(86, 202, 80, 24));
         },
         1, "(42,190 0.90)"},
        {"overlapping by less, two plates",
         [](FinderOutputs& o) {
             o.Put(50, 20, 0.9f, Box(82, 202, 80, 24));
             o.Put(50, 30, 0.6f, Box(142, 202, 80, 24));
         },
         1, "(42,190 0.90) (102,190 0.60)"},
        {"at most five",
         [](FinderOutputs& o) {
             for (int k = 0; k < 7; ++k)
                 o.Put(10 + 12 * k, 40, 0.4f + 0.05f * k, Box(162, 42 + 48 * k, 60, 20));
         },
         1, "(132,320 0.70) (132,272 0.65) (132,224 0.60) (132,176 0.55) (132,128 0.50)"},
        {"corners that cross are no plate",
         [](FinderOutputs& o) {
             std::array<cv::Point2f, 4> crossed = Box(82, 202, 80, 24);
             std::swap(crossed[1], crossed[2]);
             o.Put(50, 20, 0.9f, crossed);
         },
         1, ""},
        {"corners that nearly meet are no plate",
         [](FinderOutputs& o) { o.Put(50, 20, 0.9f, Box(82, 202, 4, 2)); }, 1, ""},
    };
    for (const auto& c : cases) {
        FinderOutputs outputs;
        c.put(outputs);
        EXPECT_EQ(Found(DecodeFinderOutput(outputs.heat, outputs.corners, c.scale, 0.3)), c.found)
            << c.what;
    }
    // The corners in their order, each where it was put: top left, top right, bottom right,
    // bottom left, a turned plate's too.
    FinderOutputs outputs;
    std::array<cv::Point2f, 4> turned = {cv::Point2f(100, 80), cv::Point2f(180, 110),
                                         cv::Point2f(172, 132), cv::Point2f(92, 102)};
    outputs.Put(26, 34, 0.8f, turned);
    std::vector<PlateCandidate> plates =
        DecodeFinderOutput(outputs.heat, outputs.corners, 0.25, 0.3);
    ASSERT_EQ(plates.size(), 1u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(plates[0].corners[k].x, turned[k].x * 4, 0.01) << k;
        EXPECT_NEAR(plates[0].corners[k].y, turned[k].y * 4, 0.01) << k;
    }
    // Outputs of another shape, or not numbers, give nothing.
    cv::Mat nan = outputs.corners.clone();
    nan.setTo(std::nanf(""));
    EXPECT_TRUE(DecodeFinderOutput(outputs.heat, nan, 1, 0.3).empty());
    EXPECT_TRUE(DecodeFinderOutput(outputs.heat, cv::Mat(), 1, 0.3).empty());
    EXPECT_TRUE(DecodeFinderOutput(outputs.heat, outputs.corners, 0, 0.3).empty());
}

// A JPEG with an EXIF block holding only the orientation tag, as cameras write it.
std::string WithOrientation(const std::string& jpeg, int orientation, bool bigEndian) {
    auto u16 = [bigEndian](int v) {
        return bigEndian ? std::string{char(v >> 8), char(v & 255)}
                         : std::string{char(v & 255), char(v >> 8)};
    };
    auto u32 = [&](int v) {
        return bigEndian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
    };
    std::string tiff = (bigEndian ? "MM" : "II") + u16(42) + u32(8);
    tiff += u16(1) + u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0);
    std::string exif = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1" +
                          std::string{char((exif.size() + 2) >> 8), char((exif.size() + 2) & 255)} +
                          exif;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string Jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes.toStdString();
}

TEST(Orientation, ReadFromTheExifBlock) {
    std::string jpeg = Jpeg(QImage(40, 20, QImage::Format_RGB32));
    std::string cut = WithOrientation(jpeg, 6, false);
    cut.erase(30, 4);  // the directory's entry runs past the block's end
    struct {
        const char* what;
        std::string data;
        int orientation;
    } cases[] = {
        {"none", jpeg, 1},
        {"6, little-endian", WithOrientation(jpeg, 6, false), 6},
        {"8, big-endian", WithOrientation(jpeg, 8, true), 8},
        {"3", WithOrientation(jpeg, 3, false), 3},
        {"out of range", WithOrientation(jpeg, 9, false), 1},
        {"zero", WithOrientation(jpeg, 0, true), 1},
        {"malformed block", cut, 1},
    };
    for (const auto& c : cases) {
        ImageInfo info = ReadImageInfo(c.data);
        EXPECT_EQ(info.orientation, c.orientation) << c.what;
        if (c.what != std::string("malformed block")) {
            EXPECT_EQ(info.width, 40) << c.what;  // the size is still found after the block
        }
    }
}

// A picture whose left half is red and right half blue, stored turned as orientation says:
// decoded, it must be upright again (red left, blue right, wider than tall).
TEST(Orientation, DecodedPicturesAreUpright) {
    QImage upright(64, 32, QImage::Format_RGB32);
    upright.fill(Qt::blue);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            upright.setPixel(x, y, qRgb(255, 0, 0));
    struct {
        int orientation;
        QTransform stored;  // what the camera wrote
    } cases[] = {
        {1, QTransform()},
        {3, QTransform().rotate(180)},
        {6, QTransform().rotate(-90)},  // shown turned a quarter clockwise
        {8, QTransform().rotate(90)},
        {2, QTransform().scale(-1, 1)},
    };
    for (const auto& c : cases) {
        std::string data =
            WithOrientation(Jpeg(upright.transformed(c.stored)), c.orientation, false);
        ImageInfo info = ReadImageInfo(data);
        std::optional<RgbImage> image = DecodePicture(data, info, 2048);
        ASSERT_TRUE(image) << c.orientation;
        ASSERT_EQ(image->width, 64) << c.orientation;
        ASSERT_EQ(image->height, 32) << c.orientation;
        EXPECT_GT(image->At(8, 16)[0], 200) << c.orientation;   // red on the left
        EXPECT_GT(image->At(56, 16)[2], 200) << c.orientation;  // blue on the right
    }
}

std::string Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

QImage Filled(int width, int height, QImage::Format format, QColor colour) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

TEST(DecodePicture, PngKindsComeOutAsRgb) {
    struct {
        const char* what;
        QImage image;
        int width;  // after decoding with 2048 a side at most
        uint8_t red, green, blue;
    } cases[] = {
        {"colour", Filled(40, 20, QImage::Format_RGB32, QColor(200, 30, 10)), 40, 200, 30, 10},
        {"transparent counts as white", Filled(40, 20, QImage::Format_ARGB32, Qt::transparent), 40,
         255, 255, 255},
        {"half transparent black", Filled(40, 20, QImage::Format_ARGB32, QColor(0, 0, 0, 128)), 40,
         127, 127, 127},
        {"grey", Filled(40, 20, QImage::Format_Grayscale8, QColor(90, 90, 90)), 40, 90, 90, 90},
        {"16-bit grey", Filled(40, 20, QImage::Format_Grayscale16, QColor(90, 90, 90)), 40, 90, 90,
         90},
        {"wider than twice the limit: scaled down",
         Filled(4200, 30, QImage::Format_RGB32, QColor(0, 0, 255)), 2048, 0, 0, 255},
    };
    for (const auto& c : cases) {
        std::string data = Png(c.image);
        std::optional<RgbImage> image = DecodePicture(data, ReadImageInfo(data), 2048);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->width, c.width) << c.what;
        const uint8_t* p = image->At(1, 1);
        EXPECT_NEAR(p[0], c.red, 2) << c.what;
        EXPECT_NEAR(p[1], c.green, 2) << c.what;
        EXPECT_NEAR(p[2], c.blue, 2) << c.what;
    }
    std::string png = Png(Filled(40, 20, QImage::Format_RGB32, Qt::red));
    for (size_t keep : {png.size() / 2, png.size() - 20, size_t(40)}) {
        std::string cut = png.substr(0, keep);
        EXPECT_FALSE(DecodePicture(cut, ReadImageInfo(cut), 2048)) << keep;
    }
}

cv::Mat Decoded(const QByteArray& jpeg, RgbImage& keep) {
    std::string data = jpeg.toStdString();
    keep = *DecodePicture(data, ReadImageInfo(data), 2048);
    return cv::Mat(keep.height, keep.width, CV_8UC3, keep.pixels.data());
}

// Held-out plates (typefaces the training never saw, turned, on car-coloured scenes) are read
// exactly, in the right colour: all but one of each set. A plate on a car of its own colour
// under heavy grain may be hidden neither by the colour nor by the grain's edges. Yellow
// plates, single-row and double-row, are answered yellow.
TEST(PlateReader, ReadsHeldOutPlates) {
    PlateReader reader(readerModel, finderModel, 1);
    ASSERT_TRUE(reader.Ready()) << reader.Problem();
    struct Set {
        const char* name;
        unsigned seed;
        int pictures;
        plates::HeldOutLook look;
    };
    const Set sets[] = {
        {"any scene", 4242, 12, {}},
        {"a car of the plate's colour, heavy grain",
         5151,
         8,
         {.sceneOfPlateColour = true, .noise = 9}},
        {"yellow", 6161, 8, {.yellow = plates::Yellow::SingleRow}},
        {"yellow, double-row", 7171, 8, {.yellow = plates::Yellow::DoubleRow}},
    };
    for (const Set& set : sets) {
        std::mt19937 random(set.seed);
        int exact = 0;
        for (int i = 0; i < set.pictures; ++i) {
            bool yellow = set.look.yellow != plates::Yellow::No;
            bool green = !yellow && i % 2 == 1;
            plates::PlatePicture picture = plates::DrawHeldOutPlate(
                random, plates::RandomNumber(random, green), green, set.look);
            RgbImage image;
            std::optional<PlateReading> reading = reader.Read(Decoded(picture.jpeg, image));
            std::string read = reading ? reading->number : "nothing";
            EXPECT_TRUE(reading) << set.name << ": " << picture.number;
            // A number read right is in the right colour; a wrong one (a green plate cut
            // short reads as a blue number) is the set's one miss.
            if (reading && read == picture.number) {
                EXPECT_EQ(reading->color, yellow  ? PlateColor::Yellow
                                          : green ? PlateColor::Green
                                                  : PlateColor::Blue)
                    << set.name << ": " << picture.number;
            }
            if (read != picture.number) {
                std::printf("%s: read %s as %s\n", set.name, picture.number.c_str(), read.c_str());
            }
            exact += read == picture.number;
        }
        EXPECT_GE(exact, set.pictures - 1) << set.name;
    }
}

// Pictures with no plate give no reading, and a reader without a model none either.
TEST(PlateReader, NothingWhereThereIsNoPlate) {
    PlateReader reader(readerModel, finderModel, 1);
    ASSERT_TRUE(reader.Ready()) << reader.Problem();
    cv::Mat grey(300, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat blue(300, 400, CV_8UC3, cv::Scalar(12, 62, 160));  // a plate's blue, no characters
    cv::Mat noise(300, 400, CV_8UC3);
    cv::randu(noise, 0, 255);
    for (const cv::Mat* picture : {&grey, &blue, &noise}) {
        EXPECT_FALSE(reader.Read(*picture));
    }
    for (const auto& [reader, finder] :
         {std::pair{std::string("/nonexistent/plate-reader.onnx"), finderModel},
          std::pair{readerModel, std::string("/nonexistent/plate-finder.onnx")}}) {
        PlateReader none(reader, finder, 1);
        EXPECT_FALSE(none.Ready());
        EXPECT_NE(none.Problem().find("/nonexistent/plate-"), std::string::npos);
        EXPECT_FALSE(none.Read(grey));
    }
}

// The plate endpoint as curl meets it.
const std::string platePath = "/rest/2.0/ocr/v1/license_plate";

// A missing or broken model, the reader's (or its calibration) or the finder's: the plate
// endpoint answers error 5 and the log says why, the service stays up, and undecodable
// pictures still get their own answer.
TEST(PlateService, WithoutAUsableModelAnswersErrorFive) {
    servicetest::TempDir dir;
    std::string reader = servicetest::ReadFile(readerModel);
    std::string finder = servicetest::ReadFile(finderModel);
    // The reader beside no calibration, and beside a broken one.
    std::string uncalibrated = WriteFile(dir.Path() + "/uncalibrated.onnx", reader);
    std::string miscalibrated = WriteFile(dir.Path() + "/miscalibrated.onnx", reader);
    WriteFile(dir.Path() + "/miscalibrated.tsv", "# a calibration\ntemperature\t0\n");
    struct {
        const char* what;
        const char* option;
        std::string model;
        const char* reason;
        std::string named;  // the file the log names; the model's when empty
    } cases[] = {
        {"reader missing", "--plate-model", dir.Path() + "/none.onnx", "cannot read", ""},
        {"reader corrupt", "--plate-model",
         WriteFile(dir.Path() + "/cut.onnx", reader.substr(0, reader.size() / 3)),
         "not a network OpenCV can load", ""},
        {"reader's calibration missing", "--plate-model", uncalibrated, "cannot read",
         dir.Path() + "/uncalibrated.tsv"},
        {"reader's calibration corrupt", "--plate-model", miscalibrated,
         "line 2 is not \"temperature\"", dir.Path() + "/miscalibrated.tsv"},
        {"finder missing", "--plate-finder-model", dir.Path() + "/no-finder.onnx", "cannot read",
         ""},
        {"finder corrupt", "--plate-finder-model",
         WriteFile(dir.Path() + "/cut-finder.onnx", finder.substr(0, finder.size() / 3)),
         "not a network OpenCV can load", ""},
        {"finder of another shape", "--plate-finder-model", readerModel, "does not give", ""},
    };
    std::mt19937 random(5);
    std::string plate = plates::DrawPlate(random, plates::RandomNumber(random, false), false,
                                          plates::Scene::CloseUp)
                            .jpeg.toStdString();
    for (const auto& c : cases) {
        servicetest::ServiceProcess service;
        std::string log = dir.Path() + "/" + c.what + ".log";
        ASSERT_TRUE(service.Start(
            servicetest::ServiceBinary(),
            {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state", c.option, c.model},
            log))
            << c.what;
        servicetest::Curl curl(service, dir.Path());
        std::string token = curl.Token();
        ASSERT_FALSE(token.empty()) << c.what;
        std::string body;
        EXPECT_EQ(curl.PostPicture(platePath, token, plate, body), 503) << c.what;
        EXPECT_EQ(body, R"({"error_code":5,"error_msg":"plate reader not available"})") << c.what;
        EXPECT_EQ(curl.PostPicture(platePath, token, plate.substr(0, plate.size() / 2), body), 400)
            << c.what;
        EXPECT_NE(body.find("\"error_code\":206"), std::string::npos) << c.what << body;
        EXPECT_EQ(service.Stop(), 0) << c.what;  // still running, ends cleanly
        std::string said = servicetest::ReadFile(log);
        EXPECT_NE(said.find("plate reader not available: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find(c.named.empty() ? c.model : c.named), std::string::npos) << said;
    }
}

// The confidence answered is at the temperature of the reader's calibration, and only the
// confidence: the same reader at 1 and at 10 answers the same number and box, the confidence
// at 10 far lower, under 0.5 even, where the reading, chosen at the reader's own scale, is
// still answered rather than error 300. A drawn scene whose plate the learned finder's cut
// reads surely (it spares the regions, whose box is another), and a drawn close-up and a real
// photograph read among the plate-shaped regions.
TEST(PlateService, AnswersTheConfidenceAtTheCalibrationsTemperature) {
    servicetest::TempDir dir;
    std::string reader = servicetest::ReadFile(readerModel);
    std::mt19937 random(31);
    plates::PlatePicture drawn = plates::DrawPlate(random, plates::RandomNumber(random, false),
                                                   false, plates::Scene::CloseUp);
    std::mt19937 sceneRandom(3);  // a scene the learned finder reads surely
    plates::PlatePicture scene =
        plates::DrawHeldOutPlate(sceneRandom, plates::RandomNumber(sceneRandom, false), false);
    const struct {
        const char* what;
        std::string picture, number;
    } pictures[] = {
        {"drawn close-up", drawn.jpeg.toStdString(), drawn.number},
        {"drawn scene", scene.jpeg.toStdString(), scene.number},
        {"real photograph", servicetest::ReadFile(servicetest::SourcePath("app/samples/car.jpg")),
         "粤B0243E"},
    };
    const char* temperatures[2] = {"1.00", "10"};
    nlohmann::json answers[2][3];
    for (int i = 0; i < 2; ++i) {
        std::string name = dir.Path() + "/reader-" + std::to_string(i);
        WriteFile(name + ".onnx", reader);
        WriteFile(name + ".tsv", std::string("temperature\t") + temperatures[i] + "\n");
        servicetest::ServiceProcess service;
        ASSERT_TRUE(service.Start(servicetest::ServiceBinary(),
                                  {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state",
                                   "--plate-model", name + ".onnx"},
                                  name + ".log"));
        servicetest::Curl curl(service, dir.Path());
        std::string token = curl.Token();
        ASSERT_FALSE(token.empty());
        for (int j = 0; j < 3; ++j) {
            std::string body;
            EXPECT_EQ(curl.PostPicture(platePath, token, pictures[j].picture, body), 200);
            answers[i][j] = nlohmann::json::parse(body, nullptr, false);
            ASSERT_TRUE(answers[i][j].contains("plate"))
                << pictures[j].what << " at " << temperatures[i] << ": " << body;
        }
        EXPECT_EQ(service.Stop(), 0);
    }
    for (int j = 0; j < 3; ++j) {
        const nlohmann::json &raw = answers[0][j]["plate"], &warm = answers[1][j]["plate"];
        EXPECT_EQ(raw["number"], pictures[j].number) << pictures[j].what << ": " << raw;
        EXPECT_EQ(warm["number"], raw["number"]) << pictures[j].what << ": " << warm;
        EXPECT_EQ(warm["box"], raw["box"]) << pictures[j].what << ": " << warm;
        EXPECT_GE(raw["confidence"].get<double>(), 0.5) << pictures[j].what << ": " << raw;
        EXPECT_LT(warm["confidence"].get<double>(), 0.5) << pictures[j].what << ": " << warm;
    }
}

// A phone photograph: the pixels stored turned a quarter, the EXIF orientation saying so.
TEST(PlateService, ReadsAPhotographStoredSideways) {
    servicetest::TempDir dir;
    servicetest::ServiceProcess service;
    ASSERT_TRUE(service.Start(servicetest::ServiceBinary(),
                              {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state"},
                              dir.Path() + "/service.log"));
    servicetest::Curl curl(service, dir.Path());
    std::string token = curl.Token();
    ASSERT_FALSE(token.empty());
    std::mt19937 random(99);
    plates::PlatePicture picture =
        plates::DrawHeldOutPlate(random, plates::RandomNumber(random, false), false);
    QImage upright = QImage::fromData(picture.jpeg, "JPEG");
    std::string sideways =
        WithOrientation(Jpeg(upright.transformed(QTransform().rotate(-90))), 6, false);
    std::string body;
    EXPECT_EQ(curl.PostPicture(platePath, token, sideways, body), 200);
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(json.contains("plate")) << body;
    EXPECT_EQ(json["plate"]["number"], picture.number) << body;
    EXPECT_EQ(json["plate"]["color"], "blue") << body;
    // The corners in the upright picture's pixels: inside it, the plate lying wide.
    const nlohmann::json& box = json["plate"]["box"];
    ASSERT_TRUE(box.is_array() && box.size() == 4) << body;
    for (const nlohmann::json& corner : box) {
        EXPECT_GE(corner[0].get<int>(), 0) << body;
        EXPECT_LE(corner[0].get<int>(), upright.width()) << body;
        EXPECT_GE(corner[1].get<int>(), 0) << body;
        EXPECT_LE(corner[1].get<int>(), upright.height()) << body;
    }
    int wide = box[1][0].get<int>() - box[0][0].get<int>();
    int tall = box[3][1].get<int>() - box[0][1].get<int>();
    EXPECT_GT(wide, 2 * tall) << body;
}

// A real photograph nobody on the project took (app/samples/car.jpg, from CCPD): read right,
// and the box on the plate the dataset's own corners mark. Its confidence, calibrated, is
// under 0.5 (0.48): the reading is made at the reader's own scale, where it is over it.
TEST(PlateService, ReadsARealCarPhotograph) {
    servicetest::TempDir dir;
    servicetest::ServiceProcess service;
    ASSERT_TRUE(service.Start(servicetest::ServiceBinary(),
                              {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state"},
                              dir.Path() + "/service.log"));
    servicetest::Curl curl(service, dir.Path());
    std::string token = curl.Token();
    ASSERT_FALSE(token.empty());
    std::string photo = servicetest::ReadFile(servicetest::SourcePath("app/samples/car.jpg"));
    ASSERT_FALSE(photo.empty());
    std::string body;
    EXPECT_EQ(curl.PostPicture(platePath, token, photo, body), 200);
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(json.contains("plate")) << body;
    EXPECT_EQ(json["plate"]["number"], "粤B0243E") << body;
    EXPECT_EQ(json["plate"]["color"], "blue") << body;
    EXPECT_GT(json["plate"]["confidence"].get<double>(), 0) << body;
    EXPECT_LE(json["plate"]["confidence"].get<double>(), 1) << body;
    const int corners[4][2] = {{112, 264}, {212, 269}, {214, 303}, {114, 298}};
    const nlohmann::json& box = json["plate"]["box"];
    ASSERT_TRUE(box.is_array() && box.size() == 4) << body;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(box[i][0].get<int>(), corners[i][0], 12) << body;
        EXPECT_NEAR(box[i][1].get<int>(), corners[i][1], 12) << body;
    }
}

}  // namespace
}  // namespace service

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
