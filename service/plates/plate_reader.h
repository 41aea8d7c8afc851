// Reads licence plates: finds plates with the learned finder, or failing that plate-shaped
// regions (plate_finder.h), and reads each with the trained network (plate_model.h) until one
// reads surely as a plate number. A pool of engines, one picture per engine at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/imaging/image_info.h"
#include "service/plates/plate_model.h"

namespace service {

// Why a picture gave no reading.
enum class PlateFailure { None, Undecodable, Unavailable, NoPlate };

struct PlateResult {
    std::optional<PlateReading> reading;
    PlateFailure failure = PlateFailure::None;  // set when there is no reading
};

class PlateReader {
  public:
    // Loads the reader's model at modelPath (DefaultPlateModelPath() when empty) with its
    // calibration beside it (ModelTablePath), and the finder's at finderPath
    // (DefaultFinderModelPath() when empty). Without all three the reader is not ready, and
    // the reason goes to standard error, the service's log.
    // Readings are chosen on the network's own probabilities; the confidence answered is at
    // the calibration's temperature.
    PlateReader(const std::string& modelPath, const std::string& finderPath, int engines);
    ~PlateReader();

    bool Ready() const { return model && temperature && finder; }
    const std::string& Problem() const { return problem; }

    // Decodes picture (its header already checked as info), at most maxSide a side, and
    // reads the plate in it; the decoding waits for a free engine, which bounds the memory
    // decoded pictures take. Errors: picture undecodable, reader not available, no plate.
    PlateResult ReadPicture(std::string_view picture, const ImageInfo& info, int maxSide);

    // Reads the plate in rgb (three channels, red first); nothing when none reads as a
    // plate number, or the reader is not ready.
    std::optional<PlateReading> Read(const cv::Mat& rgb);

  private:
    struct Engine;
    class Lease;

    Lease Acquire();
    void Release(std::unique_ptr<Engine> engine);
    std::optional<PlateReading> ReadWith(Engine& engine, const cv::Mat& rgb);

    std::optional<OnnxModel> model;
    std::optional<double> temperature;  // the reader's calibration
    std::optional<OnnxModel> finder;
    std::string problem;
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Engine>> idle;
};

}  // namespace service
