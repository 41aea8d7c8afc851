// Plant recognition benchmark: the real recognition service, one worker, over HTTPS as the
// tool talks to it (Base64, every byte percent-encoded).
//  - Flower photographs never trained on (the shared set's held-out fifth, numbers n % 5 == 0,
//    as tools/plant-model/train.py splits it): the share whose first answer is the flower's
//    Chinese name, and the share with it among the first three.
//  - Photographs without a plant: the car-park scenes the thresholds were not chosen on (odd
//    numbers of the shared licence-plate photographs), and scikit-image's and matplotlib's
//    sample photographs (a person, a cat, coffee, coins, a camera man, a motorcycle, a rocket,
//    the moon, the sky, bricks, gravel; installed by scripts/install-deps): the share answered
//    "非植物" first. tools/plant-model/ chose its thresholds on the even car-park scenes and
//    on OpenCV's sample photographs, never on these.
//  - Time a picture at the client, median, for a 1 MP JPEG of a flower; the peer is the plate
//    endpoint of the same service on the same picture.
//  - The service's peak resident memory once started with the model loaded, idle, and after
//    the run.
//   build/bench/plants [PLANTS_DIR [PLATES_DIR]]
//   (defaults: ../shared/plants and ../shared/plates-real beside the source tree)
#include <httplib.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "https_client.h"
#include "service/plants/plant_classifier.h"
#include "service/setup/options.h"
#include "service_load_client.h"
#include "service_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int timedRounds = 31;

// Photographs without a plant that come with Debian packages (scikit-image, matplotlib).
const char* const samplePhotographs[] = {
    "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
    "/usr/lib/python3/dist-packages/skimage/data/camera.png",
    "/usr/lib/python3/dist-packages/skimage/data/chelsea.png",
    "/usr/lib/python3/dist-packages/skimage/data/coffee.png",
    "/usr/lib/python3/dist-packages/skimage/data/coins.png",
    "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png",
    "/usr/lib/python3/dist-packages/skimage/data/rocket.jpg",
    "/usr/lib/python3/dist-packages/skimage/data/moon.png",
    "/usr/lib/python3/dist-packages/skimage/data/hubble_deep_field.jpg",
    "/usr/lib/python3/dist-packages/skimage/data/brick.png",
    "/usr/lib/python3/dist-packages/skimage/data/gravel.png",
    "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
};

int NumberOf(const std::string& file) {
    std::smatch m;
    return std::regex_search(file, m, std::regex(R"(-(\d+)\.)")) ? std::stoi(m[1]) : -1;
}

class Service {
  public:
    bool Start() {
        if (!process.Start(
                servicetest::ServiceBinary(),
                {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state", "--threads", "1"},
                dir.Path() + "/service.log")) {
            return false;
        }
        client = servicetest::HttpsClient(process.Port(), process.Authority());
        token = servicetest::BuiltInToken(*client);
        return !token.empty();
    }

    // The answer's JSON (null when there was none); ms: the whole round trip.
    nlohmann::json Post(const std::string& path, const std::string& picture, double& ms) {
        std::string body = "image=" + loadtest::FormValue(loadtest::Base64(picture));
        auto start = std::chrono::steady_clock::now();
        auto answer = client->Post((path + "?access_token=" + token).c_str(), body,
                                   "application/x-www-form-urlencoded");
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        if (!answer) return nullptr;
        return nlohmann::json::parse(answer->body, nullptr, false);
    }

    // CPU time the service has used, user and system, in ms (clock ticks, 10 ms steps).
    double CpuMs() const {
        std::string stat =
            servicetest::ReadFile("/proc/" + std::to_string(process.Pid()) + "/stat");
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) ticks += std::atof(field.c_str());
        }
        return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
    }

    long PeakKiB() const {
        std::string status =
            servicetest::ReadFile("/proc/" + std::to_string(process.Pid()) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }

  private:
    servicetest::TempDir dir;
    servicetest::ServiceProcess process;
    std::unique_ptr<httplib::SSLClient> client;
    std::string token;
};

const std::string plantPath = "/rest/2.0/image-classify/v1/plant";
const std::string platePath = "/rest/2.0/ocr/v1/license_plate";

// The names of an answer, best first; the answer itself when it is no list of names.
std::vector<std::string> Names(const nlohmann::json& json) {
    std::vector<std::string> names;
    if (json.is_object() && json.contains("result") && json["result"].is_array()) {
        for (const auto& guess : json["result"])
            names.push_back(guess.value("name", ""));
    }
    if (names.empty()) names.push_back(json.dump());
    return names;
}

// A JPEG of about a million pixels (1155 x 866) made from photo.
std::string MegapixelJpeg(const std::string& photo) {
    cv::Mat image = cv::imread(photo, cv::IMREAD_COLOR);
    if (image.empty()) return {};
    cv::Mat large;
    cv::resize(image, large, cv::Size(1155, 866), 0, 0, cv::INTER_CUBIC);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", large, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    return std::string(jpeg.begin(), jpeg.end());
}

// The flowers never trained on, as the service ranks them.
struct FlowerScore {
    size_t pictures = 0;
    int top1 = 0, top3 = 0;
    std::map<std::string, std::pair<int, int>> perFlower;  // first right, pictures
    // What came first instead of the right flower: 非植物 (the thresholds), another of the
    // five flowers (the head), or something else (an ImageNet plant).
    int firstNotPlant = 0, firstOtherFlower = 0, firstOther = 0;
};

FlowerScore ScoreHeldOutFlowers(Service& service, const std::string& plants) {
    std::vector<std::pair<std::string, std::string>> flowers;  // file, Chinese name
    std::ifstream labels(plants + "/labels.tsv");
    for (std::string line; std::getline(labels, line);) {
        std::istringstream fields(line);
        std::string file, kind, name;
        if (std::getline(fields, file, '\t') && std::getline(fields, kind, '\t') &&
            std::getline(fields, name) && NumberOf(file) % 5 == 0) {
            flowers.emplace_back(file, name);
        }
    }
    FlowerScore score;
    score.pictures = flowers.size();
    std::set<std::string> flowerNames;
    for (const auto& flower : flowers)
        flowerNames.insert(flower.second);
    for (const auto& [file, name] : flowers) {
        double ms = 0;
        std::vector<std::string> names =
            Names(service.Post(plantPath, servicetest::ReadFile(plants + "/photos/" + file), ms));
        bool first = names[0] == name;
        if (!first) {
            if (names[0] == service::notAPlant) {
                ++score.firstNotPlant;
            } else if (flowerNames.count(names[0])) {
                ++score.firstOtherFlower;
            } else {
                ++score.firstOther;
            }
        }
        auto firstThree = names.begin() + std::min<size_t>(3, names.size());
        score.top1 += first;
        score.top3 += std::find(names.begin(), firstThree, name) != firstThree;
        score.perFlower[name].first += first;
        score.perFlower[name].second += 1;
    }
    return score;
}

// Pictures without a plant: the odd car-park scenes and the installed sample photographs.
struct NotPlantScore {
    size_t pictures = 0, cars = 0, samples = 0;
    int notPlant = 0;
    std::vector<std::string> missed;  // "file: first name"
};

NotPlantScore ScorePicturesWithoutAPlant(Service& service, const std::string& plates) {
    std::vector<std::string> others;
    std::ifstream scenes(plates + "/labels.tsv");
    for (std::string line; std::getline(scenes, line);) {
        std::string file = line.substr(0, line.find('\t'));
        if (line.size() > 6 && line.substr(line.size() - 6) == "\tscene" &&
            NumberOf(file) % 2 == 1) {
            others.push_back(plates + "/images/" + file);
        }
    }
    NotPlantScore score;
    score.cars = others.size();
    for (const char* photo : samplePhotographs) {
        if (fs::exists(photo)) others.push_back(photo), ++score.samples;
    }
    score.pictures = others.size();
    for (const std::string& photo : others) {
        double ms = 0;
        std::vector<std::string> names =
            Names(service.Post(plantPath, servicetest::ReadFile(photo), ms));
        if (names[0] == service::notAPlant) {
            ++score.notPlant;
        } else {
            score.missed.push_back(fs::path(photo).filename().string() + ": " + names[0]);
        }
    }
    return score;
}

// Time for a 1 MP photograph, the plate endpoint of the same service as the peer, and the
// service's CPU time as well: what it spends itself, whatever else the machine runs.
struct Timing {
    std::vector<double> plantMs, plateMs;
    double plantCpuMs = 0, plateCpuMs = 0;  // means
};

Timing TimeMegapixelPicture(Service& service) {
    std::string megapixel = MegapixelJpeg(servicetest::SourcePath("app/samples/plant.jpg"));
    Timing timing;
    for (int i = 0; i < timedRounds; ++i) {
        double ms = 0;
        double cpu = service.CpuMs();
        std::vector<std::string> names = Names(service.Post(plantPath, megapixel, ms));
        timing.plantCpuMs += (service.CpuMs() - cpu) / timedRounds;
        if (i == 0 && names[0] != "向日葵") {
            std::fprintf(stderr, "plants: the 1 MP sunflower got %s\n", names[0].c_str());
        }
        timing.plantMs.push_back(ms);
        cpu = service.CpuMs();
        service.Post(platePath, megapixel, ms);
        timing.plateCpuMs += (service.CpuMs() - cpu) / timedRounds;
        timing.plateMs.push_back(ms);
    }
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    auto shared = [](const char* folder) {
        return fs::path(servicetest::SourcePath(std::string("../shared/") + folder))
            .lexically_normal()
            .string();
    };
    std::string plants = argc > 1 ? argv[1] : shared("plants");
    std::string plates = argc > 2 ? argv[2] : shared("plates-real");

    Service service;
    if (!service.Start()) {
        std::fprintf(stderr, "plants: the service did not start\n");
        return 1;
    }
    long idleKiB = service.PeakKiB();
    FlowerScore flowers = ScoreHeldOutFlowers(service, plants);
    if (flowers.pictures == 0) {
        std::printf(
            "plants: no flower photographs in %s (give PLANTS_DIR): held-out shares "
            "not measured\n",
            plants.c_str());
    }
    NotPlantScore others = ScorePicturesWithoutAPlant(service, plates);
    if (others.cars == 0)
        std::printf("plants: no car photographs in %s (give PLATES_DIR)\n", plates.c_str());
    Timing timing = TimeMegapixelPicture(service);
    long peakKiB = service.PeakKiB();

    for (const auto& [name, counts] : flowers.perFlower) {
        std::printf("%s: %d of %d first\n", name.c_str(), counts.first, counts.second);
    }
    for (const std::string& m : others.missed)
        std::printf("taken for a plant: %s\n", m.c_str());
    std::printf("held-out flowers: %d of %zu first, %d among the first three (chance: 0.2, 0.6)\n",
                flowers.top1, flowers.pictures, flowers.top3);
    std::printf(
        "held-out flowers not first: %d behind 非植物, %d behind another flower, %d behind an "
        "ImageNet plant\n",
        flowers.firstNotPlant, flowers.firstOtherFlower, flowers.firstOther);
    std::printf(
        "without a plant: %d of %zu answered 非植物 first (%zu car-park scenes, %zu sample "
        "photographs)\n",
        others.notPlant, others.pictures, others.cars, others.samples);
    std::printf("1 MP JPEG, median of %d: plant endpoint %.1f ms, plate endpoint (peer) %.1f ms\n",
                timedRounds, bench::Median(timing.plantMs), bench::Median(timing.plateMs));
    std::printf(
        "1 MP JPEG, service CPU time a picture (mean): plant %.1f ms, plate (peer) %.1f ms\n",
        timing.plantCpuMs, timing.plateCpuMs);
    std::printf(
        "service peak memory: %.0f MiB idle with the models loaded, %.0f MiB after the run\n",
        idleKiB / 1024.0, peakKiB / 1024.0);
    if (flowers.pictures > 0) {
        std::printf("figure plants_top1_share_heldout %.3f share goal >=0.92\n",
                    double(flowers.top1) / flowers.pictures);
        std::printf("figure plants_top3_share_heldout %.3f share goal >=0.99\n",
                    double(flowers.top3) / flowers.pictures);
    }
    if (others.pictures > 0) {
        std::printf("figure plants_not_plant_share %.3f share goal >=0.95\n",
                    double(others.notPlant) / others.pictures);
    }
    std::printf("figure plants_ms_per_picture %.1f ms goal <=60\n", bench::Median(timing.plantMs));
    std::printf("figure plants_service_idle_peak_memory %.0f MiB goal <=200\n", idleKiB / 1024.0);
    return 0;
}
