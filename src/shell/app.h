#pragma once

namespace vantrel::shell {

// The program: start-up, the window's event loop, shutdown. Returns the process exit status.
int run(int argc, char** argv);

} // namespace vantrel::shell
