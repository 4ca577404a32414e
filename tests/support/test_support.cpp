// Out-of-line parts of the test helpers.
#include "support/test_support.h"
