// Plate reading benchmark: draws plate pictures with random valid numbers, sends each through
// the real recognition service over HTTPS (as the tool does: Base64, every byte
// percent-encoded) and reports the share read exactly, the characters read right and the
// time per picture, measured at the client (TLS, HTTP and decoding included). Two sets: the
// drawn pictures of earlier runs (Noto Sans CJK, close-ups and small plates in scenes) and a
// held-out set in typefaces the reader's training never saw, turned, on car-coloured scenes,
// blue, green, yellow and yellow double-row.
// Then real photographs from the folder of real plates (the part held out from training,
// the same split as tools/plate-model/real.py): whole photographs at their original
// 720 x 1160 and plate crops; how sure the answers are; and pictures without a plate (drawn
// scenes, the plant photographs beside the plates folder, scikit-image's sample pictures),
// which must get no plate. Then the service's peak memory while every worker reads an
// 8192 x 8192 picture, and the plate models' size.
//
// The peer is the previous reader: a recognition-service binary built from an earlier commit
// (bench/plates/build-previous-reader), given with --previous, measured on the same pictures
// in the same run.
//   build/bench/plates [--previous BINARY] [--real DIR] [PICTURES [MISSED]]
//   DIR: the real plates, ../shared/plates-real when not given (left out when missing);
//   PICTURES: pictures of the first set (the held-out set has twice as many);
//   MISSED: where the pictures our service reads wrong are written.
#include <httplib.h>
#include <openssl/sha.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "https_client.h"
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
// Answers at least this sure are to be right (plates_confident_precision).
constexpr double confidentAnswer = 0.9;
// One parent photograph in this many is held out from the reader's training
// (tools/plate-model/real.py): the first 8 hex digits of the SHA-256 of its git blob id.
constexpr unsigned long heldOutEvery = 5;
// Plant photographs taken as pictures without a plate.
constexpr int plantPictures = 150;
constexpr int drawnScenesWithoutPlate = 60;
// scikit-image's sample pictures (python3-skimage): photographs of other things.
constexpr const char* skimageData = "/usr/lib/python3/dist-packages/skimage/data";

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
        client = servicetest::HttpsClient(service.Port(), service.Authority());
        std::string token = servicetest::BuiltInToken(*client);
        path = "/rest/2.0/ocr/v1/license_plate?access_token=" + token;
        return !token.empty();
    }

    struct Answer {
        std::string text;  // the number read, or the answer's JSON when there is none
        bool plate = false;
        double confidence = 0;
        std::string color;
    };

    // The number read, or the answer's JSON when there is none; ms: the whole round trip.
    std::string Read(const QByteArray& jpeg, double& ms) { return Ask(*client, jpeg, ms).text; }
    std::string Read(httplib::SSLClient& c, const QByteArray& picture, double& ms) {
        return Ask(c, picture, ms).text;
    }
    Answer Ask(const QByteArray& picture, double& ms) { return Ask(*client, picture, ms); }

    Answer Ask(httplib::SSLClient& c, const QByteArray& picture, double& ms) {
        std::string body = "image=" + PercentEncodeAll(Base64(picture));
        auto start = std::chrono::steady_clock::now();
        auto answer = c.Post(path.c_str(), body, "application/x-www-form-urlencoded");
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        if (!answer) return {"(no answer)", false, 0, ""};
        nlohmann::json json = nlohmann::json::parse(answer->body, nullptr, false);
        if (!json.contains("plate")) return {json.dump(), false, 0, ""};
        const nlohmann::json& plate = json["plate"];
        return {plate.value("number", ""), true, plate.value("confidence", 0.0),
                plate.value("color", "")};
    }

    std::unique_ptr<httplib::SSLClient> NewClient() {
        return servicetest::HttpsClient(service.Port(), service.Authority(), 300);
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

// The held-out set's colours, each a figure of its own.
const char* const colourNames[] = {"blue", "green", "yellow", "yellow_double"};

int ColourOf(const plates::PlatePicture& p) {
    if (p.yellow == plates::Yellow::SingleRow) return 2;
    if (p.yellow == plates::Yellow::DoubleRow) return 3;
    return p.green ? 1 : 0;
}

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
    // Yellow plates, single-row and double-row, on a generator of their own: the sets above
    // stay as earlier runs drew them.
    std::mt19937 yellow(heldOutSeed + 1);
    for (int i = 0; i < pictures; ++i) {
        plates::HeldOutLook look;
        look.yellow = i % 2 ? plates::Yellow::DoubleRow : plates::Yellow::SingleRow;
        out.push_back(
            {plates::DrawHeldOutPlate(yellow, plates::RandomNumber(yellow, false), false, look),
             true});
    }
    return out;
}

// How a real photograph was missed.
enum Miss { NoPlate, Province, OneCharacter, Characters2, Length, missKinds };
const char* const missNames[] = {"no plate", "province", "one other character",
                                 "two or more characters", "characters dropped or added"};

Miss Classify(const std::string& truth, const std::string& read, bool plate) {
    if (!plate) return NoPlate;
    std::u32string t = QString::fromStdString(truth).toStdU32String();
    std::u32string r = QString::fromStdString(read).toStdU32String();
    if (t.size() != r.size()) return Length;
    int wrong = 0;
    for (size_t i = 1; i < t.size(); ++i)
        wrong += t[i] != r[i];
    if (t[0] != r[0] && wrong == 0) return Province;
    return wrong + (t[0] != r[0]) == 1 ? OneCharacter : Characters2;
}

struct RealTally {
    Tally tally;
    int misses[missKinds] = {};
    Tally otherProvinces;  // plates not of the province almost all the real ones are from
};

struct Result {
    Tally drawn, heldOut;
    Tally colours[4];
    std::vector<double> ms;
    long peakKiB = -1;
    RealTally scenes, crops;
    int confident = 0, confidentExact = 0;
    int withoutPlate = 0, falsePlates = 0;
};

// A real picture of the held-out part: its bytes as sent and its number.
struct RealPicture {
    std::string file;
    std::string number;
    bool scene = false;
    QByteArray bytes;
};

std::string HexSha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    for (unsigned char c : digest) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cells;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        cells.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return cells;
        from = tab + 1;
    }
}

QByteArray ReadBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The held-out real pictures of dir; whole photographs brought back to their original size
// (the folder keeps them halved).
std::vector<RealPicture> LoadReal(const std::string& dir) {
    std::map<std::string, std::string> blobs;
    std::ifstream provenance(dir + "/provenance.tsv");
    std::string line;
    int blobColumn = -1;
    while (std::getline(provenance, line)) {
        std::vector<std::string> cells = SplitTabs(line);
        if (blobColumn < 0) {
            auto at = std::find(cells.begin(), cells.end(), "git_blob_of_original");
            if (at == cells.end()) return {};
            blobColumn = int(at - cells.begin());
            continue;
        }
        if (int(cells.size()) > blobColumn) blobs[cells[0]] = cells[blobColumn];
    }
    std::vector<RealPicture> out;
    std::ifstream labels(dir + "/labels.tsv");
    while (std::getline(labels, line)) {
        std::vector<std::string> cells = SplitTabs(line);
        if (cells.size() < 6 || !blobs.count(cells[0])) continue;
        if (std::stoul(HexSha256(blobs[cells[0]]).substr(0, 8), nullptr, 16) % heldOutEvery) {
            continue;
        }
        RealPicture p{cells[0], cells[1], cells[5] == "scene",
                      ReadBytes(dir + "/images/" + cells[0])};
        if (p.bytes.isEmpty()) continue;
        if (p.scene) {
            QImage image = QImage::fromData(p.bytes);
            if (image.isNull()) continue;
            image = image.scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.bytes.clear();
            QBuffer buffer(&p.bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 90);
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Pictures without a plate: drawn scenes, plant photographs, scikit-image's samples.
std::vector<QByteArray> PicturesWithoutPlate(const std::string& realDir) {
    std::vector<QByteArray> out;
    std::mt19937 random(heldOutSeed + 2);
    for (int i = 0; i < drawnScenesWithoutPlate; ++i)
        out.push_back(plates::DrawSceneWithoutPlate(random));
    std::error_code error;
    std::vector<std::string> files;
    std::filesystem::path plants =
        std::filesystem::path(realDir).parent_path() / "plants" / "photos";
    if (std::filesystem::is_directory(plants, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(plants, error))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.size() > plantPictures) files.resize(plantPictures);
    if (std::filesystem::is_directory(skimageData, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(skimageData, error)) {
            std::string ext = entry.path().extension().string();
            // Photographs only: the drawings and charts there are not what a camera sees.
            if ((ext == ".png" || ext == ".jpg") && entry.file_size(error) > 40000)
                files.push_back(entry.path().string());
        }
    }
    for (const std::string& f : files) {
        QByteArray bytes = ReadBytes(f);
        if (!QImage::fromData(bytes).isNull()) out.push_back(bytes);
    }
    return out;
}

Result Measure(Reader& reader, const std::vector<Picture>& pictures, const std::string& missedDir) {
    Result result;
    double warmUp = 0;
    reader.Read(pictures[0].picture.jpeg, warmUp);
    std::printf("%s: model loading and first picture %.0f ms (not counted)\n", reader.name.c_str(),
                warmUp);
    for (size_t i = 1; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        double ms = 0;
        Reader::Answer answer = reader.Ask(p.picture.jpeg, ms);
        std::string number = answer.text;
        bool yellow = p.picture.yellow != plates::Yellow::No;
        // A yellow plate is read right when it is answered yellow too.
        if (yellow && answer.plate && answer.color != "yellow") number += " " + answer.color;
        if (!yellow) (p.heldOut ? result.heldOut : result.drawn).Add(p.picture.number, number, ms);
        if (p.heldOut) result.colours[ColourOf(p.picture)].Add(p.picture.number, number, ms);
        result.ms.push_back(ms);
        if (number == p.picture.number) continue;
        std::printf("%s missed %s %s (%s): %s\n", reader.name.c_str(),
                    colourNames[ColourOf(p.picture)], p.picture.number.c_str(),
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

void MeasureReal(Reader& reader, const std::vector<RealPicture>& pictures,
                 const std::vector<QByteArray>& withoutPlate, Result& result) {
    for (const RealPicture& p : pictures) {
        double ms = 0;
        Reader::Answer answer = reader.Ask(p.bytes, ms);
        RealTally& tally = p.scene ? result.scenes : result.crops;
        tally.tally.Add(p.number, answer.text, ms);
        if (p.number.rfind("皖", 0) != 0) tally.otherProvinces.Add(p.number, answer.text, ms);
        if (answer.plate && answer.confidence >= confidentAnswer) {
            ++result.confident;
            result.confidentExact += answer.text == p.number;
        }
        if (answer.text == p.number) continue;
        ++tally.misses[Classify(p.number, answer.text, answer.plate)];
        std::printf("%s missed real %s %s: %s (%.2f)\n", reader.name.c_str(), p.file.c_str(),
                    p.number.c_str(), answer.text.c_str(), answer.confidence);
    }
    for (const QByteArray& picture : withoutPlate) {
        double ms = 0;
        Reader::Answer answer = reader.Ask(picture, ms);
        ++result.withoutPlate;
        if (!answer.plate) continue;
        ++result.falsePlates;
        std::printf("%s found a plate where there is none: %s (%.2f)\n", reader.name.c_str(),
                    answer.text.c_str(), answer.confidence);
    }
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
    for (int c = 0; c < 4; ++c)
        std::printf("%-9s held-out %s %d/%d exact\n", name, colourNames[c], r.colours[c].exact,
                    r.colours[c].pictures);
    for (const auto& [kind, t] : {std::pair{"photographs", &r.scenes}, {"crops", &r.crops}}) {
        std::printf("%-9s real %s %d/%d exact, median %.1f ms; missed:", name, kind, t->tally.exact,
                    t->tally.pictures, t->tally.ms.empty() ? 0.0 : bench::Median(t->tally.ms));
        for (int m = 0; m < missKinds; ++m)
            std::printf(" %s %d%s", missNames[m], t->misses[m], m + 1 < missKinds ? "," : "\n");
        std::printf("%-9s real %s of provinces other than 皖: %d/%d exact\n", name, kind,
                    t->otherProvinces.exact, t->otherProvinces.pictures);
    }
    std::printf("%-9s confidence >= %.2f: %d/%d exact; a plate in %d of %d pictures without one\n",
                name, confidentAnswer, r.confidentExact, r.confident, r.falsePlates,
                r.withoutPlate);
}

// name's figure for ours, with the previous reader's beside it when it ran.
void Figure(const char* name, double ours, const Result* peer, double theirs, const char* unit,
            const char* goal, int precision = 3) {
    if (peer)
        std::printf("%s: ours %.*f, previous %.*f\n", name, precision, ours, precision, theirs);
    std::printf("figure %s %.*f %s goal %s\n", name, precision, ours, unit, goal);
}

double Share(int part, int whole) {
    return whole ? double(part) / whole : 0;
}

// A share that is held against a goal close to it (0.9897 is not ">= 0.99"): four decimals
// and its counts, ours beside the peer's (null: no peer).
void CountedFigure(const char* name, int part, int whole, const Result* peer, int peerPart,
                   int peerWhole, const char* goal) {
    if (peer)
        std::printf("%s: ours %.4f (%d of %d), previous %.4f (%d of %d)\n", name,
                    Share(part, whole), part, whole, Share(peerPart, peerWhole), peerPart,
                    peerWhole);
    std::printf("figure %s %.4f share goal %s (%d of %d)\n", name, Share(part, whole), goal, part,
                whole);
}

// The figures, ours beside the peer's (null: no peer) where the peer has one.
void PrintFigures(const Result& result, const Result* p, bool withReal) {
    const Result none;
    const Result& peer = p ? *p : none;
    // The plate models together: the reader's and the finder's.
    std::error_code error;
    double modelBytes = 0;
    for (const char* model : {"plate-reader.onnx", "plate-finder.onnx"}) {
        auto bytes = std::filesystem::file_size(
            std::filesystem::path(servicetest::ServiceBinary()).parent_path() / model, error);
        if (error) {
            modelBytes = -1e6;  // printed as -1
            break;
        }
        modelBytes += double(bytes);
    }
    std::printf("figure plates_exact_share %.3f share goal >=0.98\n", result.drawn.Share());
    std::printf("figure plates_exact_share_heldout %.3f share goal >=0.98\n",
                result.heldOut.Share());
    for (int c = 0; c < 4; ++c) {
        std::string name = std::string("plates_exact_share_heldout_") + colourNames[c];
        Figure(name.c_str(), result.colours[c].Share(), p, peer.colours[c].Share(), "share",
               ">=0.95");
    }
    if (withReal) {
        Figure("plates_real_scene_exact_share", result.scenes.tally.Share(), p,
               peer.scenes.tally.Share(), "share", ">=0.95");
        Figure("plates_real_crop_exact_share", result.crops.tally.Share(), p,
               peer.crops.tally.Share(), "share", ">=0.97");
        auto median = [](const Tally& t) { return t.ms.empty() ? 0.0 : bench::Median(t.ms); };
        Figure("plates_real_ms_per_photo", median(result.scenes.tally), p,
               median(peer.scenes.tally), "ms", "<=40", 1);
        CountedFigure("plates_confident_precision", result.confidentExact, result.confident, p,
                      peer.confidentExact, peer.confident, ">=0.99");
    }
    CountedFigure("plates_false_plate_share", result.falsePlates, result.withoutPlate, p,
                  peer.falsePlates, peer.withoutPlate, "<=0.01");
    std::printf("figure plates_char_accuracy_heldout %.4f share goal >=0.99\n",
                result.heldOut.CharAccuracy());
    std::printf("figure plates_ms_per_picture %.1f ms goal <=60\n", bench::Median(result.ms));
    std::printf("figure plates_service_peak_memory %.0f MiB goal <=1024\n",
                result.peakKiB / 1024.0);
    std::printf("figure plates_model_size %.2f MB goal <=8\n", modelBytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string previous, realDir = "../shared/plates-real";
    while (args.size() >= 2 && (args[0] == "--previous" || args[0] == "--real")) {
        (args[0] == "--previous" ? previous : realDir) = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    int pictures = !args.empty() ? std::max(4, std::atoi(args[0].c_str())) : defaultPictures;
    std::string missedDir = args.size() > 1 ? args[1] : "";

    std::vector<Picture> sets = DrawSets(pictures);
    QByteArray largest = LargestPicture();
    std::vector<RealPicture> real = LoadReal(realDir);
    std::vector<QByteArray> withoutPlate = PicturesWithoutPlate(realDir);
    if (real.empty()) std::fprintf(stderr, "plates: no real plates in %s\n", realDir.c_str());

    Reader ours;
    if (!ours.Start(servicetest::ServiceBinary(), "ours")) {
        std::fprintf(stderr, "plates: the service did not start\n");
        return 1;
    }
    Result result = Measure(ours, sets, missedDir);
    MeasureReal(ours, real, withoutPlate, result);
    result.peakKiB = PeakWithLargest(ours, largest);

    Result peer;
    bool havePeer = false;
    if (!previous.empty()) {
        Reader before;
        havePeer = before.Start(previous, "previous");
        if (havePeer) {
            peer = Measure(before, sets, "");
            MeasureReal(before, real, withoutPlate, peer);
            peer.peakKiB = PeakWithLargest(before, largest);
        } else {
            std::fprintf(stderr, "plates: the previous service %s did not start\n",
                         previous.c_str());
        }
    }

    PrintResult("ours", result);
    if (havePeer) PrintResult("previous", peer);
    PrintFigures(result, havePeer ? &peer : nullptr, !real.empty());
    return 0;
}
