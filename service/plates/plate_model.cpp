/*
 * Turns a rectified plate into a number: ReadScores runs a network made by OnnxModel::MakeNet and
 * softmaxes its output into one row of class probabilities per plate column. DecodePlateLine then
 * cuts those rows into characters by the CTC best path and fits each character to the slots of a
 * blue or green pattern. The calibration temperature changes only the confidence answered, never
 * which reading is chosen.
 */
#include "service/plates/plate_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "service/setup/model_path.h"

namespace service {
namespace {

constexpr const char* modelFile = "plate-reader.onnx";

// Class numbers: 0 blank, then the provinces, the letters and the digits.
constexpr int firstProvince = 1;
// Classes 1 to 31 are provinces, 32 to 55 letters and 56 to 65 digits; plateClasses, 66, is one
// past the last digit, so every slot range is half-open.
constexpr int firstLetter = firstProvince + 31;
constexpr int firstDigit = firstLetter + 24;

// k must not be the blank class 0: 32 gives "A" (plateLetters[0]), and 58 gives "2".
std::string ClassText(int k) {
    if (k < firstLetter) return provinceNames[k - firstProvince];
    if (k < firstDigit) return std::string(1, plateLetters[k - firstLetter]);
    return std::string(1, char('0' + k - firstDigit));
}

// A letter's class is its index in plateLetters plus 32: D is at index 3, so class 35, and F gives
// 37.
int LetterClass(char c) {
    return firstLetter + int(std::string_view(plateLetters).find(c));
}

// The classes one place of a number allows.
struct Allowed {
    int from = 0, to = 0;     // a range of classes
    // When set, from and to are ignored, and BestAllowed tries only the classes of D and F.
    bool energyMark = false;  // D or F only
};
constexpr Allowed provinceSlot{firstProvince, firstLetter};
constexpr Allowed letterSlot{firstLetter, firstDigit};
constexpr Allowed alphanumericSlot{firstLetter, plateClasses};
constexpr Allowed digitSlot{firstDigit, plateClasses};
constexpr Allowed energyMarkSlot{0, 0, true};

using Pattern = std::vector<Allowed>;

// Blue plates: province, letter, five letters or digits. Green plates: province, letter,
// then D or F, a letter or digit and four digits (small vehicles), or five digits and D or
// F (large vehicles).
const std::array<Pattern, 3> patterns = {
    Pattern{provinceSlot, letterSlot, alphanumericSlot, alphanumericSlot, alphanumericSlot,
            alphanumericSlot, alphanumericSlot},
    Pattern{provinceSlot, letterSlot, energyMarkSlot, alphanumericSlot, digitSlot, digitSlot,
            digitSlot, digitSlot},
    Pattern{provinceSlot, letterSlot, digitSlot, digitSlot, digitSlot, digitSlot, digitSlot,
            energyMarkSlot},
};

// One character of the line: the columns the best path gives it.
struct Span {
    int first = 0, last = 0;
};

// Each row's most probable class; a run of one non-blank class is one character, ended by a blank
// or a different class. Per-row classes 0, 5, 5, 0, 5, 7 give spans {1,2}, {4,4} and {5,5}: the
// blank splits the two 5s, while 7 after 5 needs none. spans.back() exists whenever k equals a
// non-zero previous.
std::vector<Span> BestPathSpans(const cv::Mat& p) {
    std::vector<Span> spans;
    int previous = 0;
    for (int t = 0; t < p.rows; ++t) {
        cv::Point best;
        cv::minMaxLoc(p.row(t), nullptr, nullptr, nullptr, &best);
        int k = best.x;
        if (k != 0 && k == previous) spans.back().last = t;
        if (k != 0 && k != previous) spans.push_back({t, t});
        previous = k;
    }
    return spans;
}

// A character's class, and its probability: the class's peak over the span's columns, in
// column t (the first of the peak).
struct Choice {
    int k = 0;
    int t = 0;
    float score = 0;
};

// Strict > keeps the earliest column of a tie; a class never above 0 (or NaN) keeps score 0 at the
// span's first column.
Choice SpanScore(const cv::Mat& p, const Span& span, int k) {
    Choice best{k, span.first, 0};
    for (int t = span.first; t <= span.last; ++t) {
        if (p.at<float>(t, k) > best.score) best = {k, t, p.at<float>(t, k)};
    }
    return best;
}

// Starts at class 0 with score 0, so a class wins only with a positive probability; if none has
// one, k stays 0, which DecodePlateLine takes as no reading.
Choice BestAllowed(const cv::Mat& p, const Span& span, const Allowed& allowed) {
    Choice best;
    auto consider = [&](int k) {
        Choice choice = SpanScore(p, span, k);
        if (choice.score > best.score) best = choice;
    };
    if (allowed.energyMark) {
        consider(LetterClass('D'));
        consider(LetterClass('F'));
        return best;
    }
    for (int k = allowed.from; k < allowed.to; ++k)
        consider(k);
    return best;
}

// Class k's probability in row t at temperature: p^(1/T) over the row's sum of them, which is
// the softmax of the logits divided by T.
double AtTemperature(const cv::Mat& p, int t, int k, double temperature) {
    // With T = 2, a row whose only non-zero probabilities are 0.64 and 0.36 becomes 0.8 and 0.6,
    // so the first class gets 0.8 / 1.4, about 0.571: above 1 flattens, below 1 sharpens.
    const float* row = p.ptr<float>(t);
    double sum = 0;
    for (int j = 0; j < p.cols; ++j)
        sum += std::pow(double(row[j]), 1 / temperature);
    return std::pow(double(row[k]), 1 / temperature) / sum;
}

constexpr double minTemperature = 0.1, maxTemperature = 10;

}  // namespace

std::string DefaultPlateModelPath() {
    return DefaultModelPath(modelFile);
}

// The network built here only proves that the bytes load and pass check, and is then dropped; each
// engine calls MakeNet for its own.
std::optional<OnnxModel> OnnxModel::Load(const std::string& path, Check check, std::string& error) {
    std::optional<std::vector<uchar>> bytes = ReadModelFile(path, error);
    if (!bytes) return std::nullopt;
    OnnxModel model;
    model.bytes = std::move(*bytes);
    cv::dnn::Net net = model.MakeNet();
    if (net.empty()) {
        error = "the model " + path + " is not a network OpenCV can load";
        return std::nullopt;
    }
    std::string refused = check(net);
    if (!refused.empty()) {
        error = "the model " + path + " " + refused;
        return std::nullopt;
    }
    return model;
}

cv::dnn::Net OnnxModel::MakeNet() const {
    try {
        // Reads from the bytes in memory; a model OpenCV rejects throws cv::Exception, which
        // becomes the empty network Load refuses.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception&) {
        return {};
    }
}

std::optional<OnnxModel> LoadPlateModel(const std::string& path, std::string& error) {
    return OnnxModel::Load(
        path,
        [](cv::dnn::Net& net) -> std::string {
            // Reads a mid-grey plate: ReadScores is empty unless the output has the shape and type
            // it requires.
            if (!ReadScores(net, cv::Mat(plateInputHeight, plateInputWidth, CV_8U, 128)).empty())
                return "";
            return "does not give " + std::to_string(plateClasses) +
                   " class scores a column for a " + std::to_string(plateInputHeight) + " x " +
                   std::to_string(plateInputWidth) + " plate";
        },
        error);
}

std::optional<double> ParsePlateCalibration(const std::string& text, std::string& error) {
    std::optional<double> temperature;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key, value, more;
        fields >> key >> value >> more;
        char* end = nullptr;
        // The whole value must convert: "1.3x" leaves end at x and is refused; the negated range
        // test also refuses NaN, which fails both comparisons.
        double t = std::strtod(value.c_str(), &end);
        if (key != "temperature" || value.empty() || *end != '\0' || !more.empty() ||
            !(t >= minTemperature && t <= maxTemperature)) {
            error = "line " + std::to_string(number) +
                    " is not \"temperature\" and a number from 0.1 to 10";
            return std::nullopt;
        }
        if (temperature) {
            error = "line " + std::to_string(number) + " gives a second temperature";
            return std::nullopt;
        }
        temperature = t;
    }
    if (!temperature) error = "no temperature";
    return temperature;
}

std::optional<double> LoadPlateCalibration(const std::string& path, std::string& error) {
    std::optional<std::vector<uchar>> bytes = ReadModelFile(path, error);
    if (!bytes) return std::nullopt;
    std::optional<double> temperature =
        ParsePlateCalibration(std::string(bytes->begin(), bytes->end()), error);
    if (!temperature) error = "the calibration " + path + ": " + error;
    return temperature;
}

cv::Mat ReadScores(cv::dnn::Net& net, const cv::Mat& plate) {
    if (net.empty() || plate.type() != CV_8U || plate.cols != plateInputWidth ||
        plate.rows != plateInputHeight) {
        return {};
    }
    cv::Mat out;
    try {
        // The training's scaling: -1 (black) to 1 (white).
        net.setInput(cv::dnn::blobFromImage(plate, 1 / 127.5, cv::Size(), cv::Scalar(127.5)));
        out = net.forward();
    } catch (const cv::Exception&) {
        return {};
    }
    // N x classes x 1 x columns
    if (out.dims != 4 || out.size[0] != 1 || out.size[1] != plateClasses || out.size[2] != 1 ||
        out.size[3] < 8 || out.type() != CV_32F) {
        return {};
    }
    // The blob holds one class after another, so it is wrapped as plateClasses rows of columns and
    // transposed to one row per plate column, left to right; at least 8 columns are required, the
    // most characters a pattern has.
    int columns = out.size[3];
    return ClassProbabilities(cv::Mat(plateClasses, columns, CV_32F, out.ptr<float>()).t());
}

cv::Mat ClassProbabilities(const cv::Mat& scores) {
    if (scores.empty() || scores.type() != CV_32F || scores.cols != plateClasses) return {};
    // Softmax along each row.
    cv::Mat probabilities(scores.size(), CV_32F);
    for (int t = 0; t < scores.rows; ++t) {
        double top = 0;
        // Subtracting the row's top score before exp keeps it from overflowing without changing
        // the result: scores 1000 and 999 give exp(0) and exp(-1), so about 0.731 and 0.269.
        cv::minMaxLoc(scores.row(t), nullptr, &top);
        cv::Mat e;
        cv::exp(scores.row(t) - top, e);
        e /= cv::sum(e)[0];
        e.copyTo(probabilities.row(t));
    }
    return probabilities;
}

std::optional<PlateReading> DecodePlateLine(const cv::Mat& p, double temperature) {
    if (p.empty() || p.type() != CV_32F || p.cols != plateClasses) return std::nullopt;
    std::vector<Span> spans = BestPathSpans(p);
    std::optional<PlateReading> best;
    std::vector<Choice> bestChoices;
    // Only patterns with as many slots as there are spans are tried: 7 spans can only be blue, 8
    // try both green patterns. A choice of class 0 ends the whole decoding, not just this pattern.
    for (const Pattern& pattern : patterns) {
        if (pattern.size() != spans.size()) continue;
        PlateReading reading;
        reading.rawConfidence = 1;
        std::vector<Choice> choices;
        for (size_t i = 0; i < spans.size(); ++i) {
            Choice choice = BestAllowed(p, spans[i], pattern[i]);
            if (choice.k == 0) return std::nullopt;  // no probability at all (NaN scores)
            reading.number += ClassText(choice.k);
            reading.rawConfidence *= choice.score;
            choices.push_back(choice);
        }
        // A pattern must beat the best so far strictly on raw confidence, so a tie keeps the
        // earlier one; the winner must also pass the plate rules.
        if (best && best->rawConfidence >= reading.rawConfidence) continue;
        reading.color = ColorOfNumber(reading.number);
        if (reading.color != PlateColor::Unknown) {
            best = reading;
            bestChoices = std::move(choices);
        }
    }
    if (!best) return best;
    best->confidence = best->rawConfidence;
    // Only the confidence is recomputed, from each character's chosen class and column; the number
    // and rawConfidence stay those chosen at temperature 1.
    if (temperature != 1) {
        best->confidence = 1;
        for (const Choice& choice : bestChoices)
            best->confidence *= AtTemperature(p, choice.t, choice.k, temperature);
    }
    return best;
}

}  // namespace service
