#include "a/D.h"
