#include "service/plants/plant_classifier.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "service/setup/model_path.h"

namespace service {
namespace {

constexpr const char* modelFile = "plant-classifier.onnx";
constexpr int imagenetClasses = 1001;
// Names whose score would be written as 0 (scores have three decimals) are left out of an
// answer, unless first; those at 0.001 and over stay, so that a flower the head ranks second
// or third is named even when little belief is left for the flowers.
constexpr double minScore = 0.001;

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

bool ParseIndex(const std::string& text, int limit, int& value) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    value = std::stoi(text);
    return value < limit;
}

bool ParseShare(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= 0 && value <= 1;
}

// Scores are cut, not rounded, to three decimals, so that an answer's sum stays at most 1.
double Cut(double score) {
    return std::floor(std::clamp(score, 0.0, 1.0) * 1000) / 1000;
}

std::optional<PlantOutputs> Run(cv::dnn::Net& net, const cv::Mat& rgb, size_t flowers) {
    PlantOutputs outputs;
    try {
        cv::Mat input;
        cv::resize(rgb, input, cv::Size(plantInputSide, plantInputSide), 0, 0, cv::INTER_AREA);
        net.setInput(cv::dnn::blobFromImage(input));
        std::vector<cv::Mat> out;
        net.forward(
            out, std::vector<cv::String>{"imagenet", "flowers", "centroid_dot", "embedding_norm2"});
        if (out.size() != 4 || out[0].total() != size_t(imagenetClasses) ||
            out[1].total() != flowers || out[2].total() != flowers || out[3].total() != 1) {
            return std::nullopt;
        }
        for (cv::Mat& m : out) {
            if (m.type() != CV_32F || !m.isContinuous()) return std::nullopt;
        }
        const float* p = out[0].ptr<float>();
        outputs.imagenet.assign(p, p + imagenetClasses);
        const float* f = out[1].ptr<float>();
        outputs.flowers.assign(f, f + flowers);
        const float* dot = out[2].ptr<float>();
        double norm = std::sqrt(std::max(0.0f, *out[3].ptr<float>()));
        double best = *std::max_element(dot, dot + flowers);
        outputs.similarity = norm > 0 ? best / norm : 0;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return outputs;
}

}  // namespace

std::optional<PlantTable> ParsePlantTable(const std::string& text, std::string& error) {
    PlantTable table;
    bool belief = false, similarity = false;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Split(line, '\t');
        bool ok = f.size() == 3 && !f[2].empty();
        int index = 0;
        if (ok && f[0] == "threshold" && f[1] == "belief") {
            ok = ParseShare(f[2], table.beliefThreshold);
            belief = true;
        } else if (ok && f[0] == "threshold" && f[1] == "similarity") {
            ok = ParseShare(f[2], table.similarityThreshold);
            similarity = true;
        } else if (ok && f[0] == "flower") {
            ok = ParseIndex(f[1], 1000, index) && index == int(table.flowers.size());
            table.flowers.push_back(f[2]);
        } else if (ok && f[0] == "plant") {
            ok = ParseIndex(f[1], imagenetClasses, index);
            table.plants.emplace_back(index, f[2]);
        } else if (ok && f[0] == "sign") {
            ok = ParseIndex(f[1], imagenetClasses, index);
            table.signs.push_back(index);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(number) + " is not understood";
            return std::nullopt;
        }
    }
    if (!belief || !similarity || table.flowers.empty()) {
        error = "thresholds or flowers missing";
        return std::nullopt;
    }
    return table;
}

std::vector<PlantGuess> RankPlants(const PlantTable& table, const PlantOutputs& outputs) {
    // The ImageNet plants answered by name, unless the picture looks like one of the head's
    // flowers: ImageNet, which knows few flowers, takes those for cardoons, rose hips and
    // the like. One that is also a flower of the head (a daisy) is always left to the head.
    bool flowerLike = outputs.similarity >= table.similarityThreshold;
    std::vector<PlantGuess> named;
    double namedMass = 0, belief = 0;
    for (const auto& [index, name] : table.plants) {
        double p = outputs.imagenet[index];
        belief += p;
        if (flowerLike ||
            std::find(table.flowers.begin(), table.flowers.end(), name) != table.flowers.end()) {
            continue;
        }
        named.push_back({name, p});
        namedMass += p;
    }
    for (int index : table.signs)
        belief += outputs.imagenet[index];
    belief = std::min(belief, 1.0);
    bool plant = belief >= table.beliefThreshold || flowerLike;

    // A plant's belief not taken by the named plants is shared among the five flowers as
    // the head says; a picture that shows none gives the rest to "非植物".
    double flowerMass = std::max(0.0, (plant ? 1.0 : belief) - namedMass);
    std::vector<PlantGuess> guesses = named;
    for (size_t k = 0; k < table.flowers.size(); ++k)
        guesses.push_back({table.flowers[k], flowerMass * outputs.flowers[k]});
    std::stable_sort(guesses.begin(), guesses.end(),
                     [](const PlantGuess& a, const PlantGuess& b) { return a.score > b.score; });
    if (!plant) guesses.insert(guesses.begin(), {notAPlant, 1 - belief});

    std::vector<PlantGuess> answer;
    for (const PlantGuess& guess : guesses) {
        if (answer.size() == size_t(maxPlantGuesses)) break;
        if (!answer.empty() && guess.score < minScore) break;
        answer.push_back({guess.name, Cut(guess.score)});
    }
    return answer;
}

int PlantDecodeSide(const ImageInfo& info, int maxSide) {
    if (info.kind != ImageKind::Jpeg || info.width <= 0 || info.height <= 0) {
        return std::min(maxSide, 2 * plantInputSide);
    }
    double aspect =
        double(std::max(info.width, info.height)) / double(std::min(info.width, info.height));
    return std::min(maxSide, int(std::ceil(plantInputSide * std::sqrt(aspect))));
}

std::string DefaultPlantModelPath() {
    return DefaultModelPath(modelFile);
}

PlantClassifier::PlantClassifier(const std::string& modelPath) {
    std::string path = modelPath.empty() ? DefaultPlantModelPath() : modelPath;
    std::string tablePath = ModelTablePath(path);
    std::optional<std::vector<uchar>> bytes = ReadModelFile(path, problem);
    std::optional<std::vector<uchar>> tableBytes;
    if (bytes) tableBytes = ReadModelFile(tablePath, problem);
    std::optional<PlantTable> parsed;
    if (tableBytes) {
        std::string error;
        parsed = ParsePlantTable(std::string(tableBytes->begin(), tableBytes->end()), error);
        if (!parsed) problem = tablePath + ": " + error;
    }
    if (parsed) {
        model = std::move(*bytes);
        cv::dnn::Net net;
        try {
            net = cv::dnn::readNetFromONNX(model);
        } catch (const cv::Exception&) {
        }
        if (net.empty()) {
            problem = path + " is not a network OpenCV can load";
        } else if (!Run(net, cv::Mat(plantInputSide, plantInputSide, CV_8UC3, cv::Scalar::all(128)),
                        parsed->flowers.size())) {
            problem = path + " does not give the outputs " + tablePath + " describes";
        } else {
            idle.push_back(net);
            table = std::move(parsed);
        }
    }
    if (!table) {
        model.clear();
        std::cerr << "recognition-service: no plant model: " << problem << std::endl;
    }
}

cv::dnn::Net PlantClassifier::Borrow() {
    {
        std::lock_guard lock(mutex);
        if (!idle.empty()) {
            cv::dnn::Net net = idle.back();
            idle.pop_back();
            return net;
        }
    }
    return cv::dnn::readNetFromONNX(model);
}

void PlantClassifier::Return(cv::dnn::Net net) {
    std::lock_guard lock(mutex);
    idle.push_back(net);
}

std::vector<PlantGuess> PlantClassifier::Classify(const RgbImage& image) {
    if (!table || image.width <= 0 || image.height <= 0) return {};
    cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.pixels.data()));
    cv::dnn::Net net;
    try {
        net = Borrow();
    } catch (const cv::Exception&) {
        return {};
    }
    std::optional<PlantOutputs> outputs = Run(net, rgb, table->flowers.size());
    Return(net);
    if (!outputs) return {};
    return RankPlants(*table, *outputs);
}

}  // namespace service
