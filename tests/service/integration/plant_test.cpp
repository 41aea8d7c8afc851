// The plant classifier: how the network's outputs become an answer, the table beside the
// model, the pixels the network is given, and the service's plant endpoint as curl meets it
// with a flower photograph, a car photograph and a missing or broken model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/imaging/image_info.h"
#include "service/imaging/picture.h"
#include "service/plants/plant_classifier.h"
#include "service_curl.h"
#include "service_process.h"

namespace service {
namespace {

const std::string plantPath = "/rest/2.0/image-classify/v1/plant";

std::string WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Two flowers, two ImageNet plants (one of them also a flower), one sign.
PlantTable SmallTable() {
    PlantTable t;
    t.beliefThreshold = 0.1;
    t.similarityThreshold = 0.5;
    t.flowers = {"雏菊", "向日葵"};
    t.plants = {{10, "草莓"}, {11, "雏菊"}};
    t.signs = {12};
    return t;
}

PlantOutputs Outputs(std::vector<std::pair<int, float>> imagenet, std::vector<float> flowers,
                     double similarity) {
    PlantOutputs o;
    o.imagenet.assign(1001, 0.0f);
    float rest = 1;
    for (auto [index, p] : imagenet) {
        o.imagenet[index] = p;
        rest -= p;
    }
    o.imagenet[500] += rest;  // something that is no plant
    o.flowers = std::move(flowers);
    o.similarity = similarity;
    return o;
}

std::string Names(const std::vector<PlantGuess>& guesses) {
    std::string out;
    for (const PlantGuess& g : guesses)
        out += (out.empty() ? "" : ",") + g.name;
    return out;
}

TEST(RankPlants, AnswersAsTheBeliefSays) {
    struct {
        const char* what;
        PlantOutputs outputs;
        const char* names;
        double first;
    } cases[] = {
        // Like the flower, unknown to ImageNet: the head shares everything.
        {"sunflower by similarity", Outputs({}, {0.1f, 0.9f}, 0.7), "向日葵,雏菊", 0.9},
        // A fruit ImageNet knows keeps its probability; the flowers share the rest.
        {"strawberry", Outputs({{10, 0.8f}}, {0.5f, 0.5f}, 0.2), "草莓,雏菊,向日葵", 0.8},
        // ImageNet's daisy is the head's: counted for the belief, never named twice.
        {"daisy", Outputs({{11, 0.6f}}, {0.95f, 0.05f}, 0.3), "雏菊,向日葵", 0.95},
        // Looking like a flower, ImageNet's guesses at plants give way to the head.
        {"rose ImageNet takes for a hip", Outputs({{10, 0.5f}}, {0.2f, 0.8f}, 0.7), "向日葵,雏菊",
         0.8},
        // A sign (a bee, a vase) alone makes a plant.
        {"bee on a flower", Outputs({{12, 0.3f}}, {0.2f, 0.8f}, 0.1), "向日葵,雏菊", 0.8},
        // Below both thresholds: "非植物" first with what ImageNet leaves to no plant.
        {"car", Outputs({{10, 0.02f}, {12, 0.03f}}, {0.5f, 0.5f}, 0.3), "非植物,草莓,雏菊,向日葵",
         0.95},
        {"nothing of a plant at all", Outputs({}, {0.5f, 0.5f}, 0.0), "非植物", 1.0},
        // Second guesses are named down to the smallest score written (0.001): a flower the
        // head ranks second stays in the answer, one that would be written as 0 does not.
        {"second guess small", Outputs({}, {0.995f, 0.005f}, 0.7), "雏菊,向日葵", 0.995},
        {"second guess written as 0", Outputs({}, {0.9995f, 0.0005f}, 0.7), "雏菊", 0.999},
        {"flower the thresholds miss", Outputs({{12, 0.04f}}, {0.2f, 0.8f}, 0.3),
         "非植物,向日葵,雏菊", 0.96},
        // Just at the thresholds counts as a plant.
        {"belief at its threshold", Outputs({{12, 0.1f}}, {0.0f, 1.0f}, 0.0), "向日葵", 1.0},
        {"similarity at its threshold", Outputs({}, {1.0f, 0.0f}, 0.5), "雏菊", 1.0},
    };
    for (const auto& c : cases) {
        std::vector<PlantGuess> guesses = RankPlants(SmallTable(), c.outputs);
        EXPECT_EQ(Names(guesses), c.names) << c.what;
        ASSERT_FALSE(guesses.empty()) << c.what;
        EXPECT_NEAR(guesses[0].score, c.first, 0.0011) << c.what;
        double sum = 0;
        for (size_t i = 0; i < guesses.size(); ++i) {
            sum += guesses[i].score;
            EXPECT_GE(guesses[i].score, 0) << c.what;
            // Best first, after "非植物" when it leads.
            if (i >= (guesses[0].name == notAPlant ? 2u : 1u)) {
                EXPECT_LE(guesses[i].score, guesses[i - 1].score) << c.what;
            }
        }
        EXPECT_LE(sum, 1.0) << c.what;
    }
}

TEST(RankPlants, AtMostFiveNames) {
    PlantTable t = SmallTable();
    t.flowers = {"雏菊", "蒲公英", "玫瑰", "向日葵", "郁金香"};
    t.plants = {{10, "草莓"}, {13, "橙子"}};
    std::vector<PlantGuess> guesses =
        RankPlants(t, Outputs({{10, 0.2f}, {13, 0.2f}}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, 0.9));
    EXPECT_EQ(guesses.size(), 5u);
}

TEST(PlantTable, RefusesWhatItCannotUse) {
    const std::string good =
        "# comment\nthreshold\tbelief\t0.05\nthreshold\tsimilarity\t0.5\nflower\t0\t雏菊\n"
        "plant\t950\t草莓\nsign\t310\t蜜蜂\n";
    std::string error;
    std::optional<PlantTable> table = ParsePlantTable(good, error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->plants.at(0).first, 950);
    EXPECT_EQ(table->signs.at(0), 310);
    struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"no thresholds", "flower\t0\t雏菊\n"},
        {"no flowers", "threshold\tbelief\t0.05\nthreshold\tsimilarity\t0.5\n"},
        {"index past ImageNet", good + "plant\t1001\t草莓\n"},
        {"negative index", good + "plant\t-1\t草莓\n"},
        {"flowers out of order", good + "flower\t5\t玫瑰\n"},
        {"threshold over 1", good + "threshold\tbelief\t1.5\n"},
        {"threshold not a number", good + "threshold\tbelief\tx\n"},
        {"unknown kind", good + "tree\t1\t树\n"},
        {"missing name", good + "plant\t950\t\n"},
        {"spaces for tabs", good + "plant 950 草莓\n"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParsePlantTable(c.text, error)) << c.what;
    }
}

class PlantService : public ::testing::Test {
  protected:
    // Starts the service with args added; false when it did not start.
    bool Start(std::vector<std::string> args = {}) {
        std::vector<std::string> all = {"--listen", "127.0.0.1:0", "--state-dir",
                                        dir.Path() + "/state"};
        all.insert(all.end(), args.begin(), args.end());
        if (!service.Start(servicetest::ServiceBinary(), all, Log())) return false;
        curl = std::make_unique<servicetest::Curl>(service, dir.Path());
        token = curl->Token();
        return !token.empty();
    }
    std::string Log() const { return dir.Path() + "/service.log"; }
    int Post(const std::string& picture, std::string& body) {
        return curl->PostPicture(plantPath, token, picture, body);
    }

    servicetest::TempDir dir;
    servicetest::ServiceProcess service;
    std::unique_ptr<servicetest::Curl> curl;
    std::string token;
};

// Photographs we did not take: a sunflower (CC BY, app/samples/plant.txt) and a car in a car
// park (CCPD, car-park.txt).
TEST_F(PlantService, NamesTheFlowerAndSaysWhenThereIsNoPlant) {
    ASSERT_TRUE(Start());
    struct {
        std::string picture;
        const char* first;
    } cases[] = {{servicetest::SourcePath("app/samples/plant.jpg"), "向日葵"},
                 {servicetest::SourcePath("tests/service/integration/car-park.jpg"), "非植物"}};
    for (const auto& c : cases) {
        std::string body;
        ASSERT_EQ(Post(servicetest::ReadFile(c.picture), body), 200) << c.picture << body;
        nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(json.contains("result")) << body;
        EXPECT_EQ(json.begin().key(), "request_id") << body;
        EXPECT_EQ(body.find(' '), std::string::npos) << "compact: " << body;
        const nlohmann::json& result = json["result"];
        ASSERT_TRUE(result.is_array() && !result.empty() && result.size() <= 5) << body;
        EXPECT_EQ(result[0]["name"], c.first) << body;
        EXPECT_GT(result[0]["score"].get<double>(), 0.5) << body;
        double sum = 0;
        for (const nlohmann::json& guess : result) {
            double score = guess["score"].get<double>();
            EXPECT_TRUE(score >= 0 && score <= 1) << body;
            sum += score;
        }
        EXPECT_LE(sum, 1.0) << body;
    }
}

// Large JPEG photographs are decoded at a reduced scale (1/2 to 1/8, as their aspect allows)
// and still named as the photograph they were made from: the sunflower enlarged, and
// stretched wide and tall.
TEST_F(PlantService, LargePhotographsAreNamedAsTheSmallOne) {
    ASSERT_TRUE(Start());
    cv::Mat photo = cv::imread(servicetest::SourcePath("app/samples/plant.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    for (cv::Size size :
         {cv::Size(1155, 866), cv::Size(4000, 2667), cv::Size(2400, 800), cv::Size(700, 2100)}) {
        cv::Mat large;
        cv::resize(photo, large, size, 0, 0, cv::INTER_CUBIC);
        std::vector<uchar> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", large, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90}));
        std::string body;
        ASSERT_EQ(Post(std::string(jpeg.begin(), jpeg.end()), body), 200) << size << body;
        nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(json.contains("result") && !json["result"].empty()) << size << body;
        EXPECT_EQ(json["result"][0]["name"], "向日葵") << size << body;
    }
}

// The network gets the pixels tools/plant-model/ trains and chooses its thresholds on (OpenCV's
// imread, the photographs at most 320 pixels a side): photographs of those sizes, the
// sunflower as it is, squared and upright, are decoded whole and alike for the plant
// endpoint. A decoder that scaled them or decoded them otherwise would show the network
// pictures it never learnt from.
TEST(PlantDecodeSide, PhotographsOfTheTrainingSizeComeOutAsTheToolReadsThem) {
    std::string path = servicetest::SourcePath("app/samples/plant.jpg");
    cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(photo.size(), cv::Size(320, 213));
    for (cv::Size size : {cv::Size(320, 213), cv::Size(240, 240), cv::Size(180, 240)}) {
        std::string data;
        if (size == photo.size()) {
            data = servicetest::ReadFile(path);
        } else {
            cv::Mat other;
            cv::resize(photo, other, size, 0, 0, cv::INTER_AREA);
            std::vector<uchar> jpeg;
            ASSERT_TRUE(cv::imencode(".jpg", other, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80}));
            data.assign(jpeg.begin(), jpeg.end());
        }
        cv::Mat bgr =
            cv::imdecode(cv::Mat(1, int(data.size()), CV_8U, data.data()), cv::IMREAD_COLOR);
        cv::Mat expected;
        cv::cvtColor(bgr, expected, cv::COLOR_BGR2RGB);
        ImageInfo info = ReadImageInfo(data);
        std::optional<RgbImage> image = DecodePicture(data, info, PlantDecodeSide(info, 2048));
        ASSERT_TRUE(image) << size;
        cv::Mat decoded(image->height, image->width, CV_8UC3, image->pixels.data());
        ASSERT_EQ(decoded.size(), expected.size()) << size;
        EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0) << size;
    }
}

// Pictures that cannot be read get the same errors as on the plate endpoint.
TEST_F(PlantService, PicturesAreDecodedAsForPlates) {
    ASSERT_TRUE(Start());
    std::string photo = servicetest::ReadFile(servicetest::SourcePath("app/samples/plant.jpg"));
    std::string body;
    EXPECT_EQ(Post(photo.substr(0, photo.size() / 2), body), 400);
    EXPECT_EQ(body, R"({"error_code":206,"error_msg":"image truncated or undecodable"})");
    EXPECT_EQ(Post("GIF89a", body), 400);
    EXPECT_NE(body.find("\"error_code\":206"), std::string::npos) << body;
    EXPECT_EQ(Post("plain text", body), 400);
    EXPECT_NE(body.find("\"error_code\":205"), std::string::npos) << body;
}

// A missing, broken or mismatched model: error 301 (status 501), the reason in the log, the
// service still up; a picture that cannot be decoded still gets its own error.
TEST_F(PlantService, WithoutAUsableModelAnswersError301) {
    std::string model =
        servicetest::ReadFile(servicetest::SourcePath("service/models/plant-classifier.onnx"));
    std::string table =
        servicetest::ReadFile(servicetest::SourcePath("service/models/plant-classifier.tsv"));
    std::string d = dir.Path();
    std::filesystem::create_directories(d + "/cut");
    std::filesystem::create_directories(d + "/notable");
    std::filesystem::create_directories(d + "/badtable");
    std::filesystem::create_directories(d + "/plate");
    WriteFile(d + "/cut/m.onnx", model.substr(0, model.size() / 3));
    WriteFile(d + "/cut/m.tsv", table);
    WriteFile(d + "/notable/m.onnx", model);
    WriteFile(d + "/badtable/m.onnx", model);
    WriteFile(d + "/badtable/m.tsv", "threshold\tbelief\t0.05\n");
    // Another network (the plate reader's) with a table that fits nothing in it.
    WriteFile(d + "/plate/m.onnx",
              servicetest::ReadFile(servicetest::SourcePath("service/models/plate-reader.onnx")));
    WriteFile(d + "/plate/m.tsv", table);
    struct {
        const char* what;
        std::string model;
        const char* reason;
    } cases[] = {
        {"missing", d + "/none.onnx", "cannot read"},
        {"corrupt", d + "/cut/m.onnx", "not a network OpenCV can load"},
        {"no table", d + "/notable/m.onnx", "/notable/m.tsv"},
        {"malformed table", d + "/badtable/m.onnx", "thresholds or flowers missing"},
        {"other network", d + "/plate/m.onnx", "does not give the outputs"},
    };
    std::string photo = servicetest::ReadFile(servicetest::SourcePath("app/samples/plant.jpg"));
    for (const auto& c : cases) {
        servicetest::ServiceProcess one;
        std::string log = d + "/" + c.what + ".log";
        ASSERT_TRUE(one.Start(
            servicetest::ServiceBinary(),
            {"--listen", "127.0.0.1:0", "--state-dir", d + "/state", "--plant-model", c.model},
            log))
            << c.what;
        servicetest::Curl client(one, d);
        std::string token = client.Token();
        ASSERT_FALSE(token.empty()) << c.what;
        std::string body;
        EXPECT_EQ(client.PostPicture(plantPath, token, photo, body), 501) << c.what;
        EXPECT_EQ(body, R"({"error_code":301,"error_msg":"no plant model installed"})") << c.what;
        EXPECT_EQ(client.PostPicture(plantPath, token, photo.substr(0, 200), body), 400) << c.what;
        EXPECT_NE(body.find("\"error_code\":206"), std::string::npos) << c.what << body;
        EXPECT_EQ(one.Stop(), 0) << c.what;
        std::string said = servicetest::ReadFile(log);
        EXPECT_NE(said.find("no plant model: "), std::string::npos) << c.what << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << said;
    }
}

}  // namespace
}  // namespace service
