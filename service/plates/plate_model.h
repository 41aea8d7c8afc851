// The plate reader's network: a convolutional network with a CTC output, trained by
// tools/plate-model/ and run through OpenCV's DNN module from an ONNX file. It reads a
// rectified plate as one line; the plate rules then pick each character among those its
// place allows.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/plates/plate_rules.h"

namespace service {

// The network's input: one grey plate, this size, as the finder's rectification gives it.
inline constexpr int plateInputWidth = 128;
inline constexpr int plateInputHeight = 32;
// Its output classes: blank, the 31 provinces, the 24 letters, the 10 digits.
inline constexpr int plateClasses = 1 + 31 + 24 + 10;

struct PlateReading {
    std::string number;  // UTF-8, e.g. "京A12345"
    PlateColor color = PlateColor::Unknown;
    // The chance that every character is right, 0 to 1, as answered: the characters'
    // probabilities at the reader's calibration temperature, multiplied.
    double confidence = 0;
    // The same product at the network's own scale (temperature 1). Every choice the service
    // makes between readings is made on it, so that the calibration changes no reading.
    double rawConfidence = 0;
    // The plate's corners in the picture's pixels (upright): top left, top right, bottom
    // right, bottom left.
    std::array<cv::Point, 4> box{};
};

// Where the model is looked for when no path is given: next to the executable, then under
// the install prefix's share/recognizer/.
std::string DefaultPlateModelPath();

// An ONNX network file, read and checked once; each engine makes its own network from it (an
// OpenCV network runs one input at a time). The plate reader's and the plate finder's.
class OnnxModel {
  public:
    // What a network made from the file must do: the empty string when it does, else what it
    // does not ("does not give ...").
    using Check = std::string (*)(cv::dnn::Net& net);

    // Nothing when the file is missing, unreadable, not a network OpenCV can load or one
    // check refuses; error then says why, naming the file.
    static std::optional<OnnxModel> Load(const std::string& path, Check check, std::string& error);

    // A network of its own for one engine; empty when OpenCV refuses the model.
    cv::dnn::Net MakeNet() const;

  private:
    std::vector<uchar> bytes;
};

// The reader's model: a network that gives plateClasses scores a column for a plate.
std::optional<OnnxModel> LoadPlateModel(const std::string& path, std::string& error);

// The temperature in a calibration's text: '#' lines are comments, and the one other line is
// "temperature" and a number from 0.1 to 10, a tab or spaces between. Nothing when the text
// is not that; error then says what is wrong.
std::optional<double> ParsePlateCalibration(const std::string& text, std::string& error);

// The temperature in the reader's calibration file (beside its model, written by
// tools/plate-model/calibrate.py); nothing when the file is missing, unreadable or not a
// calibration, error then says why, naming the file.
std::optional<double> LoadPlateCalibration(const std::string& path, std::string& error);

// Runs net on a grey plateInputHeight x plateInputWidth plate; gives the class scores, one
// row of plateClasses probabilities a column of the plate, left to right. Empty on failure.
cv::Mat ReadScores(cv::dnn::Net& net, const cv::Mat& plate);

// The network's scores (one row of plateClasses a column, CV_32F) as probabilities: a softmax
// along each row. Empty when the scores have another shape or type.
cv::Mat ClassProbabilities(const cv::Mat& scores);

// Turns the per-column probabilities into a plate number: the CTC best path cuts the line
// into characters; each takes the best class its place allows (province, office letter,
// then the serial of a blue or a green plate), and the plate colour the number's length
// implies. Nothing when the line has no plate's length or the rules leave no choice. The
// reading and its rawConfidence are those of the probabilities as given; its confidence takes
// each chosen character's probability, in the column chosen, at temperature (softmax of the
// column's log-probabilities divided by it): at 1, the raw one.
std::optional<PlateReading> DecodePlateLine(const cv::Mat& probabilities, double temperature = 1);

}  // namespace service
