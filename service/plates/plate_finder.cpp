#include "service/plates/plate_finder.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "service/plates/plate_model.h"
#include "service/setup/model_path.h"

namespace service {
namespace {

constexpr const char* finderModelFile = "plate-finder.onnx";
// The learned finder's cells scoring this much are plates.
constexpr double plateScore = 0.3;
// Its plates overlapping a better one by more than this (intersection over union of their
// bounding boxes) are that one.
constexpr double samePlate = 0.5;
// Corners closer than this (in the picture's pixels) give no plate a reader can read.
constexpr double minPlateWidth = 12, minPlateHeight = 4;

// Regions are looked for on the picture brought down to this size: a plate a tenth of the
// picture's width still has 80 pixels.
constexpr int findSide = 800;
// Plates are 440 x 140 mm (blue, yellow), 480 x 140 mm (green) and 440 x 220 mm (yellow,
// double-row).
constexpr double blueAspect = 440.0 / 140, greenAspect = 480.0 / 140, doubleAspect = 440.0 / 220;
// Yellow regions narrower than this are taken for double-row plates; a double-row plate
// turned 30 degrees away looks as narrow as the lower bound.
constexpr double maxDoubleAspect = 2.6, minDoubleAspect = 1.4;
// The rows of a double-row plate joined into the reader's line, as shares of the rectified
// plate's width and height: the upper row's middle (province and letter), then the whole
// lower row. tools/plate-model/plates.py cuts its training plates the same way.
constexpr float upperRow[4] = {0.2f, 0.8f, 0.0f, 0.38f};  // x from, x to, y from, y to
constexpr float lowerRow[4] = {0.0f, 1.0f, 0.36f, 1.0f};
// A candidate this much plate yellow is a yellow plate.
constexpr double yellowShare = 0.35;
// A plate turned 30 degrees away looks narrower (cos 30 = 0.87), a green plate whose pale
// top is left out looks wider; beyond these no plate.
constexpr double minAspect = 1.8, maxAspect = 6.5;
// Plates smaller than this share of the picture's width are not looked for.
constexpr double minWidthShare = 0.08;
// A block of characters is this much of its plate's width and height.
constexpr float textWidth = 0.93f, textHeight = 0.64f;
// A plate-shaped region is mostly filled by its colour or its strokes.
constexpr double minFill = 0.45;
// Candidates tried at most; each costs one run of the network.
constexpr size_t maxCandidates = 16;
// Candidates whose boxes overlap this much (intersection over union) are one. A block of
// characters and the plate grown around it overlap by 0.93 x 0.64 = 0.6: both are tried.
constexpr double sameRegion = 0.75;
// The rectified plate, four times the network's input: warped at this size, then brought
// down by area, as in the training.
constexpr int warpScale = 4;

// OpenCV hue runs 0 to 180. Plate blue is about 110, plate green about 60 to 75, plate
// yellow about 20 to 30.
const cv::Scalar blueLow(100, 90, 40), blueHigh(128, 255, 255);
// Real photographs' plates are paler or nearer cyan now and then; so is a grey-blue car
// body, which the wide range then merges with the plate: both ranges give candidates.
const cv::Scalar wideBlueLow(94, 70, 40), wideBlueHigh(130, 255, 255);
const cv::Scalar greenLow(35, 45, 50), greenHigh(88, 255, 255);
// A brown car body is a dull, redder yellow: kept out by the hue's and saturation's floor.
const cv::Scalar yellowLow(16, 140, 70), yellowHigh(34, 255, 255);

enum class Source { Blue, WideBlue, Green, Yellow, Strokes };

struct Region {
    Source source;
    std::vector<cv::Point> contour;
};

// The corners of rect as top left, top right, bottom right, bottom left, along its long
// side.
std::array<cv::Point2f, 4> OrderedCorners(const cv::RotatedRect& rect) {
    cv::Point2f p[4];
    rect.points(p);
    cv::Point2f u = p[1] - p[0];
    if (cv::norm(p[2] - p[1]) > cv::norm(u)) u = p[2] - p[1];
    u /= float(cv::norm(u));
    if (u.x < 0) u = -u;
    cv::Point2f v(-u.y, u.x);  // down
    std::array<cv::Point2f, 4> out{};
    for (const cv::Point2f& q : p) {
        cv::Point2f d = q - rect.center;
        bool right = d.dot(u) > 0, below = d.dot(v) > 0;
        out[below ? (right ? 2 : 3) : (right ? 1 : 0)] = q;
    }
    return out;
}

// A quadrilateral's width (the mean of its top and bottom edges) and height (of its sides).
cv::Size2d Sides(const std::array<cv::Point2f, 4>& c) {
    return {(cv::norm(c[1] - c[0]) + cv::norm(c[2] - c[3])) / 2,
            (cv::norm(c[3] - c[0]) + cv::norm(c[2] - c[1])) / 2};
}

double Aspect(const std::array<cv::Point2f, 4>& c) {
    cv::Size2d sides = Sides(c);
    return sides.height > 0 ? sides.width / sides.height : 0;
}

// The plate's own corners: the points of its outline nearest to the corners of its
// bounding rectangle (a plate turned away is a trapezoid, not a rectangle).
std::array<cv::Point2f, 4> OutlineCorners(const std::vector<cv::Point>& hull,
                                          const std::array<cv::Point2f, 4>& box) {
    std::array<cv::Point2f, 4> out = box;
    for (int i = 0; i < 4; ++i) {
        double best = 1e18;
        for (const cv::Point& p : hull) {
            double d = cv::norm(cv::Point2f(p) - box[i]);
            if (d < best) best = d, out[i] = cv::Point2f(p);
        }
    }
    return out;
}

// Grows a quadrilateral about its centre, along its own long axis by along and across it by
// across.
void Grow(std::array<cv::Point2f, 4>& c, float along, float across) {
    cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) / 4;
    cv::Point2f u = (c[1] + c[2] - c[0] - c[3]) / 2;
    u /= float(std::max(1e-6, cv::norm(u)));
    cv::Point2f v(-u.y, u.x);
    for (cv::Point2f& p : c) {
        cv::Point2f d = p - centre;
        p = centre + u * (d.dot(u) * along) + v * (d.dot(v) * across);
    }
}

// A green plate's pale top is no green: where the region is flatter than a plate, its top
// edge moves up to a plate's proportions.
void RaiseGreenTop(std::array<cv::Point2f, 4>& c) {
    double aspect = Aspect(c);
    if (aspect <= greenAspect * 1.1) return;
    double grow = aspect / greenAspect - 1;  // in heights
    for (int top : {0, 1}) {
        int bottom = top == 0 ? 3 : 2;
        c[top] += (c[top] - c[bottom]) * float(grow);
    }
}

std::vector<Region> ColourRegions(const cv::Mat& hsv, Source source) {
    cv::Mat mask;
    if (source == Source::Blue) cv::inRange(hsv, blueLow, blueHigh, mask);
    if (source == Source::WideBlue) cv::inRange(hsv, wideBlueLow, wideBlueHigh, mask);
    if (source == Source::Green) cv::inRange(hsv, greenLow, greenHigh, mask);
    if (source == Source::Yellow) cv::inRange(hsv, yellowLow, yellowHigh, mask);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 3)));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Region> regions;
    for (auto& contour : contours)
        regions.push_back({source, std::move(contour)});
    return regions;
}

// Rows of upright strokes (characters) closed into blocks, at three scales: small plates to
// large ones.
std::vector<Region> StrokeRegions(const cv::Mat& grey) {
    // Smoothed first: on a noisy picture the noise's own edges outnumber the characters' and
    // pull the threshold down until everything is an edge.
    cv::Mat smooth, edges;
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), 0);
    cv::Sobel(smooth, edges, CV_16S, 1, 0, 3);
    cv::convertScaleAbs(edges, edges);
    cv::threshold(edges, edges, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<Region> regions;
    int side = std::max(grey.cols, grey.rows);
    for (int width : {std::max(5, side / 80), std::max(9, side / 30), std::max(15, side / 8)}) {
        cv::Mat closed;
        cv::morphologyEx(
            edges, closed, cv::MORPH_CLOSE,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(width, std::max(3, width / 5))));
        cv::morphologyEx(closed, closed, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (auto& contour : contours)
            regions.push_back({Source::Strokes, std::move(contour)});
    }
    return regions;
}

// How much a region looks like a plate: its proportions, how well it fills its outline,
// its size; a plate's colour counts most. A block of strokes may be the characters alone
// or the whole plate: it gives a candidate for each.
std::vector<PlateCandidate> Judge(const Region& region, const cv::Size& size, double scale) {
    std::vector<cv::Point> hull;
    cv::convexHull(region.contour, hull);
    cv::RotatedRect rect = cv::minAreaRect(hull);
    double longSide = std::max(rect.size.width, rect.size.height);
    if (longSide < minWidthShare * size.width) return {};
    std::array<cv::Point2f, 4> box = OrderedCorners(rect);
    double aspect = Aspect(box);
    bool yellow = region.source == Source::Yellow;
    if (aspect < (yellow ? minDoubleAspect : minAspect) || aspect > maxAspect) return {};
    double fill = cv::contourArea(region.contour) / std::max(1.0, double(rect.size.area()));
    if (fill < minFill) return {};
    double share = std::sqrt(rect.size.area() / double(size.area()));
    auto shape = [aspect](double target) {
        return std::exp(-2 * std::abs(std::log(aspect / target)));
    };
    PlateCandidate candidate;
    candidate.corners = OutlineCorners(hull, box);
    for (cv::Point2f& p : candidate.corners)
        p /= float(scale);
    std::vector<PlateCandidate> out;
    if (region.source == Source::Strokes) {
        candidate.plausibility = fill * shape(blueAspect) * (0.5 + share);
        out.push_back(candidate);
        if (aspect < maxDoubleAspect) {  // perhaps a double-row plate on a car of its colour
            PlateCandidate rows = candidate;
            rows.doubleRow = true;
            rows.plausibility = fill * shape(doubleAspect) * (0.5 + share);
            out.push_back(rows);
        }
        Grow(candidate.corners, 1 / textWidth, 1 / textHeight);
        candidate.plausibility = fill * shape(blueAspect * textHeight / textWidth) * (0.5 + share);
        out.push_back(candidate);
        return out;
    }
    double target = blueAspect;
    candidate.color = PlateColor::Blue;
    if (region.source == Source::Green) {
        candidate.color = PlateColor::Green;
        RaiseGreenTop(candidate.corners);
        target = greenAspect;
    }
    if (yellow) {
        candidate.color = PlateColor::Yellow;
        candidate.doubleRow = aspect < maxDoubleAspect;
        if (candidate.doubleRow) target = doubleAspect;
    }
    candidate.plausibility = 1 + fill * shape(target) * (0.5 + share);
    out.push_back(candidate);
    return out;
}

double Overlap(const PlateCandidate& a, const PlateCandidate& b) {
    cv::Rect2f ra = cv::boundingRect(std::vector<cv::Point2f>(a.corners.begin(), a.corners.end()));
    cv::Rect2f rb = cv::boundingRect(std::vector<cv::Point2f>(b.corners.begin(), b.corners.end()));
    double common = (ra & rb).area();
    return common / std::max(1.0, double(ra.area() + rb.area() - common));
}

PlateCandidate WholePicture(const cv::Mat& rgb) {
    float w = float(rgb.cols), h = float(rgb.rows);
    PlateCandidate whole;
    whole.corners = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
    return whole;
}

// The finder's two outputs for input; false when the network fails or gives other shapes.
bool RunFinder(cv::dnn::Net& net, const cv::Mat& input, cv::Mat& heat, cv::Mat& corners) {
    std::vector<cv::Mat> out;
    try {
        net.setInput(input);
        net.forward(out, std::vector<cv::String>{"heat", "corners"});
    } catch (const cv::Exception&) {
        return false;
    }
    auto shaped = [](const cv::Mat& m, int channels) {
        return m.dims == 4 && m.type() == CV_32F && m.size[0] == 1 && m.size[1] == channels &&
               m.size[2] == finderCells && m.size[3] == finderCells;
    };
    if (out.size() != 2 || !shaped(out[0], 1) || !shaped(out[1], 8)) return false;
    heat = out[0];
    corners = out[1];
    return true;
}

std::string CheckFinder(cv::dnn::Net& net) {
    double scale = 0;
    cv::Mat heat, corners;
    cv::Mat grey(finderInputSide, finderInputSide, CV_8UC3, cv::Scalar::all(128));
    if (RunFinder(net, FinderInput(grey, scale), heat, corners)) return "";
    std::string cells = std::to_string(finderCells) + " x " + std::to_string(finderCells);
    return "does not give a 1 x 1 x " + cells + " heat and 1 x 8 x " + cells + " corners for a " +
           std::to_string(finderInputSide) + " x " + std::to_string(finderInputSide) + " picture";
}

}  // namespace

std::string DefaultFinderModelPath() {
    return DefaultModelPath(finderModelFile);
}

std::optional<OnnxModel> LoadFinderModel(const std::string& path, std::string& error) {
    return OnnxModel::Load(path, CheckFinder, error);
}

cv::Mat FinderInput(const cv::Mat& rgb, double& scale) {
    scale = double(finderInputSide) / std::max(rgb.cols, rgb.rows);
    cv::Size size(std::clamp(int(std::lround(rgb.cols * scale)), 1, finderInputSide),
                  std::clamp(int(std::lround(rgb.rows * scale)), 1, finderInputSide));
    cv::Mat square(finderInputSide, finderInputSide, CV_8UC3, cv::Scalar::all(128)), scaled;
    cv::resize(rgb, scaled, size, 0, 0, cv::INTER_AREA);
    scaled.copyTo(square(cv::Rect(cv::Point(0, 0), size)));
    return cv::dnn::blobFromImage(square, 1 / 255.0, cv::Size(), cv::Scalar(), true, false);
}

std::vector<PlateCandidate> DecodeFinderOutput(const cv::Mat& heat, const cv::Mat& corners,
                                               double scale, double threshold) {
    const int n = finderCells;
    if (heat.total() != size_t(n * n) || corners.total() != size_t(8 * n * n) ||
        heat.type() != CV_32F || corners.type() != CV_32F || !heat.isContinuous() ||
        !corners.isContinuous() || !(scale > 0)) {
        return {};
    }
    cv::Mat map(n, n, CV_32F, const_cast<float*>(heat.ptr<float>())), peaks;
    cv::dilate(map, peaks, cv::Mat());  // each cell's 3 x 3 maximum
    const float* offset = corners.ptr<float>();
    std::vector<PlateCandidate> found;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float score = map.at<float>(i, j);
            if (!(score >= threshold) || score < peaks.at<float>(i, j)) continue;
            PlateCandidate plate;
            plate.plausibility = score;
            cv::Point2f centre(float(finderStride * j + finderStride / 2),
                               float(finderStride * i + finderStride / 2));
            bool finite = true;
            for (int k = 0; k < 4; ++k) {
                float dx = offset[((2 * k) * n + i) * n + j];
                float dy = offset[((2 * k + 1) * n + i) * n + j];
                finite = finite && std::isfinite(dx) && std::isfinite(dy);
                plate.corners[k] =
                    (centre + cv::Point2f(dx, dy) * float(finderInputSide)) / float(scale);
            }
            // Corners that cross or nearly meet are no plate.
            std::vector<cv::Point2f> outline(plate.corners.begin(), plate.corners.end());
            cv::Size2d sides = Sides(plate.corners);
            if (!finite || sides.width < minPlateWidth || sides.height < minPlateHeight ||
                !cv::isContourConvex(outline)) {
                continue;
            }
            found.push_back(plate);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.plausibility > b.plausibility; });
    std::vector<PlateCandidate> out;
    for (const PlateCandidate& plate : found) {
        if (int(out.size()) == finderMaxPlates) break;
        bool seen = std::any_of(out.begin(), out.end(), [&](const PlateCandidate& o) {
            return Overlap(o, plate) > samePlate;
        });
        if (!seen) out.push_back(plate);
    }
    return out;
}

std::vector<PlateCandidate> FindPlates(cv::dnn::Net& net, const cv::Mat& rgb) {
    if (net.empty() || rgb.empty() || rgb.type() != CV_8UC3) return {};
    double scale = 0;
    cv::Mat heat, corners;
    if (!RunFinder(net, FinderInput(rgb, scale), heat, corners)) return {};
    std::vector<PlateCandidate> plates = DecodeFinderOutput(heat, corners, scale, plateScore);
    for (PlateCandidate& plate : plates) {
        if (!LooksYellow(rgb, plate)) continue;
        plate.color = PlateColor::Yellow;
        plate.doubleRow = Aspect(plate.corners) < maxDoubleAspect;
    }
    return plates;
}

std::vector<PlateCandidate> FindPlateCandidates(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3) return {};
    double scale = std::min(1.0, double(findSide) / std::max(rgb.cols, rgb.rows));
    cv::Mat work;
    cv::resize(rgb, work, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat hsv, grey;
    cv::cvtColor(work, hsv, cv::COLOR_RGB2HSV);
    cv::cvtColor(work, grey, cv::COLOR_RGB2GRAY);

    std::vector<Region> regions = ColourRegions(hsv, Source::Blue);
    for (Region& r : ColourRegions(hsv, Source::WideBlue))
        regions.push_back(std::move(r));
    for (Region& r : ColourRegions(hsv, Source::Green))
        regions.push_back(std::move(r));
    for (Region& r : ColourRegions(hsv, Source::Yellow))
        regions.push_back(std::move(r));
    for (Region& r : StrokeRegions(grey))
        regions.push_back(std::move(r));

    std::vector<PlateCandidate> judged;
    for (const Region& region : regions) {
        for (const PlateCandidate& c : Judge(region, work.size(), scale))
            judged.push_back(c);
    }
    std::stable_sort(judged.begin(), judged.end(),
                     [](const auto& a, const auto& b) { return a.plausibility > b.plausibility; });
    std::vector<PlateCandidate> out;
    for (const PlateCandidate& c : judged) {
        if (out.size() + 1 >= maxCandidates) break;
        bool seen = std::any_of(out.begin(), out.end(), [&](const PlateCandidate& o) {
            return o.color == c.color && o.doubleRow == c.doubleRow && Overlap(o, c) > sameRegion;
        });
        if (!seen) out.push_back(c);
    }
    out.push_back(WholePicture(rgb));
    return out;
}

PlateCandidate Scaled(const PlateCandidate& candidate, float along, float across) {
    PlateCandidate out = candidate;
    Grow(out.corners, along, across);
    return out;
}

cv::Mat RectifyPlate(const cv::Mat& rgb, const PlateCandidate& candidate) {
    const float w = plateInputWidth * warpScale;
    const float h = plateInputHeight * warpScale * (candidate.doubleRow ? 2 : 1);
    const cv::Point2f target[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Mat warp = cv::getPerspectiveTransform(candidate.corners.data(), target);
    cv::Mat big, grey, plate;
    cv::warpPerspective(rgb, big, warp, cv::Size(int(w), int(h)), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    cv::cvtColor(big, grey, cv::COLOR_RGB2GRAY);
    if (candidate.doubleRow) {
        // Each row brought to the line's height, side by side.
        const int lineHeight = plateInputHeight * warpScale;
        std::vector<cv::Mat> rows;
        for (const float* cut : {upperRow, lowerRow}) {
            cv::Rect part(int(w * cut[0]), int(h * cut[2]), int(w * (cut[1] - cut[0])),
                          int(h * (cut[3] - cut[2])));
            int width =
                std::max(1, int(std::lround(double(part.width) * lineHeight / part.height)));
            cv::Mat row;
            cv::resize(grey(part), row, cv::Size(width, lineHeight), 0, 0, cv::INTER_AREA);
            rows.push_back(row);
        }
        cv::hconcat(rows, grey);
    }
    cv::resize(grey, plate, cv::Size(plateInputWidth, plateInputHeight), 0, 0, cv::INTER_AREA);
    return plate;
}

bool LooksYellow(const cv::Mat& rgb, const PlateCandidate& candidate) {
    const cv::Point2f target[4] = {{0, 0}, {64, 0}, {64, 20}, {0, 20}};
    cv::Mat warp = cv::getPerspectiveTransform(candidate.corners.data(), target);
    cv::Mat small, hsv, mask;
    cv::warpPerspective(rgb, small, warp, cv::Size(64, 20), cv::INTER_AREA, cv::BORDER_REPLICATE);
    cv::cvtColor(small, hsv, cv::COLOR_RGB2HSV);
    cv::inRange(hsv, yellowLow, yellowHigh, mask);
    return cv::countNonZero(mask) >= yellowShare * mask.total();
}

}  // namespace service
