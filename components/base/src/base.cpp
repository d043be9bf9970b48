#include "wordmere/base/base.hpp"
