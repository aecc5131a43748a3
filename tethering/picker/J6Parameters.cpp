#include "tethering/picker/J6Parameters.h"
