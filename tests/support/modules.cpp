/*
 * Resets the core modules in turn, the window registry first and the parameters last.
 */
#include "support/modules.h"

#include "config/params.h"
#include "config/system_init.h"
#include "messages/Signals.h"
#include "ui/language.h"
#include "ui/size.h"

namespace test_support {

// Must bear repeated calls: fixtures run it in both SetUp and TearDown.
void reset_modules() {
    clear_handles();
    language::reset();
    reset_size();
    reset_system_init();
    reset_params();
}

} // namespace test_support
