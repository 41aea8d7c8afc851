// Plate reading benchmark: draws plate pictures with random valid numbers, sends each through
// the real recognition service over HTTPS (as the tool does: Base64, every byte
// percent-encoded) and reports the share read exactly, the characters read right and the
// time per picture, measured at the client (TLS, HTTP and decoding included). Two sets: the
// drawn pictures of earlier runs (Noto Sans CJK, close-ups and small plates in scenes) and a
// held-out set in typefaces the reader's training never saw, turned, on car-coloured scenes.
// Then the service's peak memory while every worker reads an 8192 x 8192 picture, and the
// model's size.
//
// The peer is the previous reader: a recognition-service binary built from an earlier commit,
// given with --previous, measured on the same pictures in the same run.
//   build/bench/plates [--previous BINARY] [PICTURES [DIR]]
//   PICTURES: pictures of the first set (the held-out set has twice as many);
//   DIR: where the pictures our service reads wrong are written.
#include <httplib.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "plate_picture.h"
#include "service_process.h"

namespace {

// Pictures when none are asked for: the set earlier runs measured.
constexpr int defaultPictures = 100;
// Fixed seeds: every run reads the same pictures. The held-out seed is used nowhere else.
constexpr unsigned pictureSeed = 20261211;
constexpr unsigned heldOutSeed = 777013;
// The largest picture the service takes, a side.
constexpr int largestSide = 8192;

std::string Base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// Every byte as %XX, as the tool encodes the picture.
std::string PercentEncodeAll(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Edit distance between two readings, character by character (the province is one).
int Distance(const std::string& a, const std::string& b) {
    std::u32string x = QString::fromStdString(a).toStdU32String();
    std::u32string y = QString::fromStdString(b).toStdU32String();
    std::vector<int> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j)
        row[j] = int(j);
    for (size_t i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= y.size(); ++j) {
            int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = above;
        }
    }
    return row[y.size()];
}

int Characters(const std::string& number) {
    return int(QString::fromStdString(number).toStdU32String().size());
}

// A running service and a client holding a token for it.
class Reader {
  public:
    bool Start(const std::string& binary, const std::string& name) {
        this->name = name;
        if (!service.Start(binary,
                           {"--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state"},
                           dir.Path() + "/service.log")) {
            return false;
        }
        client = std::make_unique<httplib::SSLClient>("127.0.0.1", service.Port());
        client->set_ca_cert_path(service.Authority().c_str());
        client->enable_server_certificate_verification(true);
        client->set_read_timeout(120, 0);
        auto answer = client->Post(
            "/oauth/2.0/token?grant_type=client_credentials&client_id=Qk3TzW8vLhN2pYs6GdXe4RaJ"
            "&client_secret=h4JwP9sKe2VxT7mQc5RbN8yLd3GzU6fA",
            "", "application/x-www-form-urlencoded");
        if (!answer || answer->status != 200) return false;
        auto json = nlohmann::json::parse(answer->body, nullptr, false);
        if (!json.contains("access_token")) return false;
        path = "/rest/2.0/ocr/v1/license_plate?access_token=" +
               json["access_token"].get<std::string>();
        return true;
    }

    // The number read, or the answer's JSON when there is none; ms: the whole round trip.
    std::string Read(const QByteArray& jpeg, double& ms) { return Read(*client, jpeg, ms); }

    std::string Read(httplib::SSLClient& c, const QByteArray& picture, double& ms) {
        std::string body = "image=" + PercentEncodeAll(Base64(picture));
        auto start = std::chrono::steady_clock::now();
        auto answer = c.Post(path.c_str(), body, "application/x-www-form-urlencoded");
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        if (!answer) return "(no answer)";
        nlohmann::json json = nlohmann::json::parse(answer->body, nullptr, false);
        if (json.contains("plate")) return json["plate"]["number"].get<std::string>();
        return json.dump();
    }

    std::unique_ptr<httplib::SSLClient> NewClient() {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", service.Port());
        c->set_ca_cert_path(service.Authority().c_str());
        c->enable_server_certificate_verification(true);
        c->set_read_timeout(300, 0);
        return c;
    }

    // The service's peak resident size in KiB, -1 when it cannot be read.
    long PeakKiB() const {
        std::string status =
            servicetest::ReadFile("/proc/" + std::to_string(service.Pid()) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }

    std::string name;

  private:
    servicetest::TempDir dir;
    servicetest::ServiceProcess service;
    std::unique_ptr<httplib::SSLClient> client;
    std::string path;
};

struct Tally {
    int pictures = 0;
    int exact = 0;
    int characters = 0;
    int wrongCharacters = 0;
    std::vector<double> ms;

    void Add(const std::string& truth, const std::string& read, double time) {
        ++pictures;
        exact += read == truth;
        characters += Characters(truth);
        wrongCharacters += std::min(Characters(truth), Distance(truth, read));
        ms.push_back(time);
    }
    double Share() const { return pictures ? double(exact) / pictures : 0; }
    double CharAccuracy() const {
        return characters ? 1 - double(wrongCharacters) / characters : 0;
    }
};

struct Picture {
    plates::PlatePicture picture;
    bool heldOut = false;
};

std::vector<Picture> DrawSets(int pictures) {
    std::vector<Picture> out;
    // The first set as earlier runs drew it: the same seed, a picture for warming up first.
    std::mt19937 random(pictureSeed);
    out.push_back({plates::DrawPlate(random, plates::RandomNumber(random, false), false,
                                     plates::Scene::CloseUp)});
    int closeUps = pictures * 3 / 4;
    for (int i = 0; i < pictures; ++i) {
        bool green = i % 2 == 1;
        plates::Scene scene = i < closeUps ? plates::Scene::CloseUp : plates::Scene::Background;
        out.push_back(
            {plates::DrawPlate(random, plates::RandomNumber(random, green), green, scene)});
    }
    std::mt19937 heldOut(heldOutSeed);
    for (int i = 0; i < 2 * pictures; ++i) {
        bool green = i % 2 == 1;
        out.push_back(
            {plates::DrawHeldOutPlate(heldOut, plates::RandomNumber(heldOut, green), green), true});
    }
    return out;
}

struct Result {
    Tally drawn, heldOut;
    std::vector<double> ms;
    long peakKiB = -1;
};

Result Measure(Reader& reader, const std::vector<Picture>& pictures, const std::string& missedDir) {
    Result result;
    double warmUp = 0;
    reader.Read(pictures[0].picture.jpeg, warmUp);
    std::printf("%s: model loading and first picture %.0f ms (not counted)\n", reader.name.c_str(),
                warmUp);
    for (size_t i = 1; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        double ms = 0;
        std::string number = reader.Read(p.picture.jpeg, ms);
        (p.heldOut ? result.heldOut : result.drawn).Add(p.picture.number, number, ms);
        result.ms.push_back(ms);
        if (number == p.picture.number) continue;
        std::printf("%s missed %s %s (%s): %s\n", reader.name.c_str(),
                    p.picture.green ? "green" : "blue ", p.picture.number.c_str(),
                    p.heldOut ? "held-out" : "drawn", number.c_str());
        if (missedDir.empty()) continue;
        std::string file = missedDir + "/" + reader.name + "-" + std::to_string(i) + ".jpg";
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(p.picture.jpeg.data(), 1, p.picture.jpeg.size(), f);
            std::fclose(f);
        }
    }
    return result;
}

// The largest picture, losslessly: decoded whole, the worst case for memory.
QByteArray LargestPicture() {
    QImage image(largestSide, largestSide, QImage::Format_RGB32);
    image.fill(QColor(90, 100, 110));
    QPainter p(&image);
    p.fillRect(QRect(3000, 4000, 2200, 700), QColor(12, 62, 160));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);  // the strongest compression: a small request
    return png;
}

// Every worker reading the largest picture at once; the service's peak resident size after.
long PeakWithLargest(Reader& reader, const QByteArray& largest) {
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::future<void>> readers;
    for (unsigned i = 0; i < workers; ++i) {
        readers.push_back(std::async(std::launch::async, [&] {
            auto client = reader.NewClient();
            double ms = 0;
            std::string answer = reader.Read(*client, largest, ms);
            if (answer.find("\"error_code\":300") == std::string::npos) {
                std::fprintf(stderr, "%s: the largest picture got %s\n", reader.name.c_str(),
                             answer.c_str());
            }
        }));
    }
    for (auto& r : readers)
        r.get();
    return reader.PeakKiB();
}

void PrintResult(const char* name, const Result& r) {
    std::printf(
        "%-9s drawn %d/%d exact; held-out %d/%d exact, %.4f of characters; median %.1f ms"
        " a picture; peak %.0f MiB with %d-side pictures on every worker\n",
        name, r.drawn.exact, r.drawn.pictures, r.heldOut.exact, r.heldOut.pictures,
        r.heldOut.CharAccuracy(), r.ms.empty() ? 0.0 : bench::Median(r.ms), r.peakKiB / 1024.0,
        largestSide);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string previous;
    if (args.size() >= 2 && args[0] == "--previous") {
        previous = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    int pictures = !args.empty() ? std::max(4, std::atoi(args[0].c_str())) : defaultPictures;
    std::string missedDir = args.size() > 1 ? args[1] : "";

    std::vector<Picture> sets = DrawSets(pictures);
    QByteArray largest = LargestPicture();

    Reader ours;
    if (!ours.Start(servicetest::ServiceBinary(), "ours")) {
        std::fprintf(stderr, "plates: the service did not start\n");
        return 1;
    }
    Result result = Measure(ours, sets, missedDir);
    result.peakKiB = PeakWithLargest(ours, largest);

    Result peer;
    bool havePeer = false;
    if (!previous.empty()) {
        Reader before;
        havePeer = before.Start(previous, "previous");
        if (havePeer) {
            peer = Measure(before, sets, "");
            peer.peakKiB = PeakWithLargest(before, largest);
        } else {
            std::fprintf(stderr, "plates: the previous service %s did not start\n",
                         previous.c_str());
        }
    }

    PrintResult("ours", result);
    if (havePeer) PrintResult("previous", peer);
    std::error_code error;
    auto modelBytes = std::filesystem::file_size(
        std::filesystem::path(servicetest::ServiceBinary()).parent_path() / "plate-reader.onnx",
        error);
    std::printf("figure plates_exact_share %.3f share goal >=0.98\n", result.drawn.Share());
    std::printf("figure plates_exact_share_heldout %.3f share goal >=0.95\n",
                result.heldOut.Share());
    std::printf("figure plates_char_accuracy_heldout %.4f share goal >=0.99\n",
                result.heldOut.CharAccuracy());
    std::printf("figure plates_ms_per_picture %.1f ms goal <=60\n", bench::Median(result.ms));
    std::printf("figure plates_service_peak_memory %.0f MiB goal <=1024\n",
                result.peakKiB / 1024.0);
    std::printf("figure plates_model_size %.2f MB goal <=8\n",
                error ? -1.0 : double(modelBytes) / 1e6);
    return 0;
}
