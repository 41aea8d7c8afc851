#include "service/plates/plate_reader.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <opencv2/core/utility.hpp>

#include "service/imaging/picture.h"
#include "service/plates/plate_finder.h"
#include "service/setup/model_path.h"

namespace service {
namespace {

// A reading this sure ends the search; candidates further down are not read.
constexpr double sureReading = 0.9;
// A reading of the learned finder's plates this sure spares reading the plate-shaped regions:
// its corners are loose now and then, and a loose cut can read a wrong province at 0.9.
constexpr double sureLearnedReading = 0.95;
// Readings less sure than this answer no plate rather than a number that may be wrong: on
// held-out real photographs, a third of the wrong readings were under it and one right
// reading in a thousand.
constexpr double minReading = 0.5;
// A candidate that gives a reading, but no sure one, is read once more cut closer: plates
// whose characters are small for the plate (wide margins, a rim) read better so. One that
// reads as no plate at all is not: on real photographs that halved the time and lost no
// reading.
constexpr float closerAlong = 0.85f, closerAcross = 0.8f;

std::optional<PlateReading> ReadCandidate(cv::dnn::Net& net, double temperature, const cv::Mat& rgb,
                                          const PlateCandidate& candidate) {
    std::optional<PlateReading> reading =
        DecodePlateLine(ReadScores(net, RectifyPlate(rgb, candidate)), temperature);
    if (reading && reading->rawConfidence < sureReading) {
        std::optional<PlateReading> closer = DecodePlateLine(
            ReadScores(net, RectifyPlate(rgb, Scaled(candidate, closerAlong, closerAcross))),
            temperature);
        if (closer && closer->rawConfidence > reading->rawConfidence) reading = closer;
    }
    // A yellow plate's number is a blue one's: its colour tells them apart.
    if (reading && reading->color == PlateColor::Blue &&
        (candidate.color == PlateColor::Yellow ||
         (candidate.color == PlateColor::Unknown && LooksYellow(rgb, candidate)))) {
        reading->color = PlateColor::Yellow;
    }
    return reading;
}

// The plates read in candidates' order, each read once more cut closer when not sure; a sure
// reading ends the search, else the surest reading wins. Nothing when none reads as a plate.
std::optional<PlateReading> ReadFirstSure(cv::dnn::Net& net, double temperature, const cv::Mat& rgb,
                                          const std::vector<PlateCandidate>& candidates) {
    std::optional<PlateReading> best;
    for (const PlateCandidate& candidate : candidates) {
        std::optional<PlateReading> reading = ReadCandidate(net, temperature, rgb, candidate);
        if (!reading || reading->rawConfidence < minReading) continue;
        for (int i = 0; i < 4; ++i) {
            cv::Point2f corner = candidate.corners[i];
            reading->box[i] = cv::Point(std::clamp(int(std::lround(corner.x)), 0, rgb.cols),
                                        std::clamp(int(std::lround(corner.y)), 0, rgb.rows));
        }
        if (!best || reading->rawConfidence > best->rawConfidence) best = reading;
        if (best->rawConfidence >= sureReading) break;
    }
    return best;
}

}  // namespace

struct PlateReader::Engine {
    cv::dnn::Net net;     // the reader
    cv::dnn::Net finder;  // the learned finder
};

// A borrowed engine, back in the pool when the lease ends.
class PlateReader::Lease {
  public:
    Lease(PlateReader& owner, std::unique_ptr<Engine> engine)
        : owner(owner), engine(std::move(engine)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { owner.Release(std::move(engine)); }
    Engine& operator*() { return *engine; }

  private:
    PlateReader& owner;
    std::unique_ptr<Engine> engine;
};

PlateReader::PlateReader(const std::string& modelPath, const std::string& finderPath, int engines) {
    // OpenCV's own threads, for image work and the network, no more than the engines: a
    // service told to use one thread (a replica among several) reads on one.
    cv::setNumThreads(std::max(1, engines));
    std::string readerPath = modelPath.empty() ? DefaultPlateModelPath() : modelPath;
    model = LoadPlateModel(readerPath, problem);
    if (model) temperature = LoadPlateCalibration(ModelTablePath(readerPath), problem);
    if (temperature) {
        finder =
            LoadFinderModel(finderPath.empty() ? DefaultFinderModelPath() : finderPath, problem);
    }
    if (!Ready()) {
        std::cerr << "recognition-service: plate reader not available: " << problem << std::endl;
        return;
    }
    for (int i = 0; i < std::max(1, engines); ++i) {
        auto engine = std::make_unique<Engine>();
        engine->net = model->MakeNet();
        engine->finder = finder->MakeNet();
        idle.push_back(std::move(engine));
    }
}

PlateReader::~PlateReader() = default;

PlateReader::Lease PlateReader::Acquire() {
    std::unique_lock lock(mutex);
    freed.wait(lock, [this] { return !idle.empty(); });
    std::unique_ptr<Engine> engine = std::move(idle.back());
    idle.pop_back();
    return Lease(*this, std::move(engine));
}

void PlateReader::Release(std::unique_ptr<Engine> engine) {
    {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(engine));
    }
    freed.notify_one();
}

PlateResult PlateReader::ReadPicture(std::string_view picture, const ImageInfo& info, int maxSide) {
    if (!Ready()) {
        // Undecodable pictures get their own answer even so.
        if (!DecodePicture(picture, info, maxSide))
            return {std::nullopt, PlateFailure::Undecodable};
        return {std::nullopt, PlateFailure::Unavailable};
    }
    Lease lease = Acquire();
    std::optional<RgbImage> image = DecodePicture(picture, info, maxSide);
    if (!image) return {std::nullopt, PlateFailure::Undecodable};
    cv::Mat rgb(image->height, image->width, CV_8UC3, image->pixels.data());
    std::optional<PlateReading> reading = ReadWith(*lease, rgb);
    if (!reading) return {std::nullopt, PlateFailure::NoPlate};
    // The corners in the picture's own pixels: it may have been decoded smaller.
    bool turned = info.orientation >= 5;  // a quarter turn swaps the sides
    double sx = double(turned ? info.height : info.width) / image->width;
    double sy = double(turned ? info.width : info.height) / image->height;
    for (cv::Point& p : reading->box)
        p = cv::Point(int(std::lround(p.x * sx)), int(std::lround(p.y * sy)));
    return {reading, PlateFailure::None};
}

std::optional<PlateReading> PlateReader::Read(const cv::Mat& rgb) {
    if (!Ready()) return std::nullopt;
    Lease lease = Acquire();
    return ReadWith(*lease, rgb);
}

std::optional<PlateReading> PlateReader::ReadWith(Engine& engine, const cv::Mat& rgb) {
    auto read = [&](const std::vector<PlateCandidate>& candidates) {
        return ReadFirstSure(engine.net, *temperature, rgb, candidates);
    };
    std::optional<PlateReading> learned = read(FindPlates(engine.finder, rgb));
    if (learned && learned->rawConfidence >= sureLearnedReading) return learned;
    // No sure reading among the learned finder's plates: the plate-shaped regions, whose
    // corners fit the plate better, answer when they read a plate.
    std::optional<PlateReading> regions = read(FindPlateCandidates(rgb));
    return regions ? regions : learned;
}

}  // namespace service
