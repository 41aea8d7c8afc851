// Recognises plants: an ImageNet MobileNet with a head for five flowers, made by
// tools/plant-model/ and run through OpenCV's DNN module from one ONNX file, with a table
// beside it (the same name, .tsv) of names and thresholds. A picture the network does not
// believe shows a plant is answered "非植物" first.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "service/imaging/picture.h"

namespace service {

inline constexpr const char* notAPlant = "非植物";
// The network's input: RGB, this size a side, 0 to 255.
inline constexpr int plantInputSide = 224;
// Answers hold at most this many names.
inline constexpr int maxPlantGuesses = 5;

struct PlantGuess {
    std::string name;  // UTF-8
    double score = 0;  // 0 to 1; the scores of one answer sum to at most 1
};

// The table beside the model: what the outputs mean and when a picture shows a plant.
struct PlantTable {
    double beliefThreshold = 0;                       // ImageNet mass on plant and sign classes
    double similarityThreshold = 0;                   // cosine similarity to the nearest flower
    std::vector<std::string> flowers;                 // the head's outputs, in order
    std::vector<std::pair<int, std::string>> plants;  // ImageNet index, Chinese name
    std::vector<int> signs;                           // ImageNet classes that speak for a plant
};

// Reads the table; nothing when it is malformed (error says where).
std::optional<PlantTable> ParsePlantTable(const std::string& text, std::string& error);

// What the network gave for one picture.
struct PlantOutputs {
    std::vector<float> imagenet;  // 1001 probabilities, index 0 the background
    std::vector<float> flowers;   // the head's probabilities
    double similarity = 0;        // to the nearest flower's centroid
};

// The answer for one picture: a plant's names best first, or "非植物" first when neither
// the ImageNet mass on plants nor the similarity to a flower reaches its threshold.
std::vector<PlantGuess> RankPlants(const PlantTable& table, const PlantOutputs& outputs);

// The longest side a picture is decoded at for the network, which looks at the whole picture
// squeezed to plantInputSide a side, at most maxSide. JPEG pictures: the smallest of
// libjpeg's cheap scales that keeps about the network's number of pixels (a side of
// plantInputSide times the square root of the aspect ratio), so that a photograph of the
// size tools/plant-model/ trains on is decoded whole, with the pixels the tool reads.
// Pictures decoded whole: twice the network's side, which keeps the scaling sharp.
int PlantDecodeSide(const ImageInfo& info, int maxSide);

// Where the model is looked for when no path is given: next to the executable, then under
// the install prefix's share/recognizer/.
std::string DefaultPlantModelPath();

class PlantClassifier {
  public:
    // Loads the model at modelPath (DefaultPlantModelPath() when empty) and its table.
    // Without a usable pair the classifier has no model, and the reason goes to standard
    // error, the service's log.
    explicit PlantClassifier(const std::string& modelPath);

    bool HasModel() const { return table.has_value(); }
    const std::string& Problem() const { return problem; }

    // The guesses for an upright picture; empty when there is no model or the network
    // fails.
    std::vector<PlantGuess> Classify(const RgbImage& image);

  private:
    cv::dnn::Net Borrow();
    void Return(cv::dnn::Net net);

    std::optional<PlantTable> table;
    std::vector<uchar> model;
    std::string problem;
    std::mutex mutex;
    // Networks not in use; one is made whenever all are busy (an OpenCV network runs one
    // input at a time), so an idle service holds one.
    std::vector<cv::dnn::Net> idle;
};

}  // namespace service
