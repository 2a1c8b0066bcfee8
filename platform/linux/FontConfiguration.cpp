#include "platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

// fontconfig keeps the configuration it reads first as the current one for
// the whole process, and the toolkit's font database asks for that one.
void ReadFontConfiguration() {
    FcInit();
}
