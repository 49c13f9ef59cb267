#include "call/routing/pending.h"
