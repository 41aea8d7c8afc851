// The folder of the running program. Test and benchmark programs find the programs and files of
// their build tree from it instead of a build path compiled in, so that their units compile the
// same in every clone (ccache).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

inline std::string ProgramDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace testsupport
