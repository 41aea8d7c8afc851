#include "service/setup/model_path.h"

#include <filesystem>
#include <system_error>

namespace service {

std::string DefaultModelPath(const std::string& file) {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return file;
    std::filesystem::path dir = exe.parent_path();
    std::filesystem::path installed = dir.parent_path() / "share" / "recognizer" / file;
    if (!std::filesystem::exists(dir / file, error) && std::filesystem::exists(installed, error)) {
        return installed.string();
    }
    return (dir / file).string();
}

}  // namespace service
