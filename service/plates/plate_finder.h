// Finds licence plates in a picture and rectifies them for the reader: the learned finder (a
// network trained by tools/plate-model/, run through OpenCV's DNN module) and the colour and
// stroke regions of OpenCV's image processing.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/plates/plate_model.h"
#include "service/plates/plate_rules.h"

namespace service {

struct PlateCandidate {
    PlateColor color = PlateColor::Unknown;
    // The plate's corners in the picture's pixels: top left, top right, bottom right,
    // bottom left.
    std::array<cv::Point2f, 4> corners;
    double plausibility = 0;  // higher first
    // A double-row plate (yellow, about twice as wide as high): province and letter above,
    // five characters below.
    bool doubleRow = false;
};

// The learned finder's input: a square picture of this side; its outputs: a grid of cells of
// this stride, each giving the score that a plate's centre lies in it and the plate's corners.
inline constexpr int finderInputSide = 384;
inline constexpr int finderStride = 4;
inline constexpr int finderCells = finderInputSide / finderStride;
// Plates the learned finder gives at most.
inline constexpr int finderMaxPlates = 5;

// Where the finder's model is looked for when no path is given, as the reader's.
std::string DefaultFinderModelPath();

// The finder's model: a network that gives a heat map and corners of the expected shapes.
std::optional<OnnxModel> LoadFinderModel(const std::string& path, std::string& error);

// The finder's input for rgb (8-bit, three channels, red first): a 1 x 3 x side x side blob,
// blue first, pixel / 255, the picture scaled by scale = side / its longest side and placed
// at the top left, grey 0.5 around it.
cv::Mat FinderInput(const cv::Mat& rgb, double& scale);

// The plates in the finder's outputs (heat: 1 x 1 x cells x cells, corners: 1 x 8 x cells x
// cells, as the network gives them), in the picture's pixels (the input's divided by scale):
// the cells that are the highest of their 3 x 3 neighbourhood and score at least threshold,
// a plate overlapping a better one by more than a half left out, at most finderMaxPlates,
// the best first; plausibility is the score. Colour unknown, single-row.
std::vector<PlateCandidate> DecodeFinderOutput(const cv::Mat& heat, const cv::Mat& corners,
                                               double scale, double threshold);

// The plates the learned finder (net) sees in rgb, the most plausible first; a plate that is
// mostly plate yellow is yellow, and double-row when narrower than a single-row plate can
// look. Empty when there is none, or the network fails.
std::vector<PlateCandidate> FindPlates(cv::dnn::Net& net, const cv::Mat& rgb);

// Plate-shaped regions of rgb (8-bit, three channels, red first), the most plausible first:
// blue, green and yellow regions of a plate's proportions (single- or double-row), regions
// dense with upright strokes (for plates on a car of their own colour), and last the whole
// picture (close-ups).
std::vector<PlateCandidate> FindPlateCandidates(const cv::Mat& rgb);

// The candidate with its sides scaled about its centre: along its long axis by along,
// across it by across (below 1: a closer cut).
PlateCandidate Scaled(const PlateCandidate& candidate, float along, float across);

// The candidate warped to a grey plateInputHeight x plateInputWidth plate. A double-row
// plate becomes one line: the middle of its upper row beside its lower row.
cv::Mat RectifyPlate(const cv::Mat& rgb, const PlateCandidate& candidate);

// Whether most of the candidate's plate is plate yellow (a yellow plate read by a candidate
// that did not come from its colour).
bool LooksYellow(const cv::Mat& rgb, const PlateCandidate& candidate);

}  // namespace service
