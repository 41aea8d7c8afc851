/*
 * Locates and loads model files. DefaultModelPath picks where a model lives when no path is given,
 * and ModelTablePath derives the name of the table that goes with a model. ReadModelFile loads
 * either kind of file into memory, checking its size before reading any bytes.
 */
#include "service/setup/model_path.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace service {
namespace {

// 64 MiB. A file larger than this, or an empty one, is refused before any byte is read.
constexpr std::uintmax_t maxModelBytes = 64 * 1024 * 1024;

}  // namespace

std::string ModelTablePath(const std::string& modelPath) {
    // replace_extension swaps only the last extension, so "models/plate-reader.onnx" becomes
    // "models/plate-reader.tsv"; a name with no extension gets .tsv appended.
    return std::filesystem::path(modelPath).replace_extension(".tsv").string();
}

std::string DefaultModelPath(const std::string& file) {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the program's own path cannot be read, the bare name is returned and is then resolved
    // against the working directory.
    if (error) return file;
    std::filesystem::path dir = exe.parent_path();
    std::filesystem::path installed = dir.parent_path() / "share" / "recognizer" / file;
    // The installed copy wins only when none sits beside the program; an error from exists counts
    // as absent.
    if (!std::filesystem::exists(dir / file, error) && std::filesystem::exists(installed, error)) {
        return installed.string();
    }
    return (dir / file).string();
}

std::optional<std::vector<unsigned char>> ReadModelFile(const std::string& path,
                                                        std::string& error) {
    std::error_code code;
    std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = "cannot read " + path + ": " + code.message();
        return std::nullopt;
    }
    if (size == 0 || size > maxModelBytes) {
        error = path + " has " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    // A short read, or a file that changed size between file_size and the read, shows up as a size
    // mismatch.
    if (bytes.size() != size) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

}  // namespace service
