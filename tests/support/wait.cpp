/*
 * Reads a process's state letter from Linux procfs.
 */
#include "support/wait.h"

#include <fstream>
#include <string>

namespace vantrel::test {

char process_state(std::uint32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return 0;
    // The command name may itself contain ')', so search from the end: "7 (a) b) S" gives 'S'.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

} // namespace vantrel::test
