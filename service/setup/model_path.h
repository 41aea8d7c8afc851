// Where the service finds a model file it was not told the path of.
#pragma once

#include <string>

namespace service {

// file beside the running program (the build tree), else under ../share/recognizer (an
// installed service); the one beside the program when neither exists, so the error names it.
std::string DefaultModelPath(const std::string& file);

}  // namespace service
