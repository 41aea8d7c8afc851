// Writes the service's manual page: the template with its "@OPTIONS@" line replaced by the
// options' descriptions, made from the same table as the parser and --help.
// usage: recognition-service-manual TEMPLATE OUTPUT
#include <fstream>
#include <iostream>
#include <string>

#include "service/setup/options.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: recognition-service-manual TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "recognition-service-manual: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string page;
    bool replaced = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "@OPTIONS@") {
            page += service::ManualOptions();
            replaced = true;
        } else {
            page += line + "\n";
        }
    }
    if (!replaced) {
        std::cerr << "recognition-service-manual: no @OPTIONS@ line in " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::cerr << "recognition-service-manual: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
