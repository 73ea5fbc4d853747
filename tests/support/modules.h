#pragma once
// The program's core modules as a test finds them: before a test and after it,
// test_support::reset_modules() empties the parameter store (with the command line it keeps),
// the configuration's start-up state, the language texts, the window scaling and the window
// registry, so that no test sees what another one left behind. Modules above the core (engine,
// hardware, editor windows) have resets of their own, which their tests call beside this one.

namespace test_support {

void reset_modules();

} // namespace test_support
