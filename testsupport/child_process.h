#ifndef TESTSUPPORT_CHILD_PROCESS_H
#define TESTSUPPORT_CHILD_PROCESS_H

// Command lines for child processes started by tests. In the ARM build the
// tests run under qemu-arm, and so must the programs they start: the
// PROJECT_EMULATOR variable holds that prefix (empty natively).

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> emulator_prefix() {
    std::vector<std::string> words;
    const char *e = std::getenv("PROJECT_EMULATOR");
    if (!e) return words;
    std::istringstream in(e);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// argv for execvp: the emulator prefix followed by the program and its args.
inline std::vector<std::string> child_argv(const std::string &program,
                                           const std::vector<std::string> &args) {
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace testsupport

#endif
