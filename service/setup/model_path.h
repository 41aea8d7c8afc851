// Where the service finds a model file it was not told the path of, and how it reads one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

// file beside the running program (the build tree), else under ../share/recognizer (an
// installed service); the one beside the program when neither exists, so the error names it.
std::string DefaultModelPath(const std::string& file);

// The table a model file is read with: the same name with .tsv, beside it.
std::string ModelTablePath(const std::string& modelPath);

// The bytes of a model file (or its table); nothing when it is missing, unreadable, empty or
// far larger than any model of ours (reading it would only waste memory), error then says why.
std::optional<std::vector<unsigned char>> ReadModelFile(const std::string& path,
                                                        std::string& error);

}  // namespace service
