/*
 * Supplies an empty ReadFontConfiguration, so calling it here changes nothing.
 */
#include "platform/FontConfiguration.h"

void ReadFontConfiguration() {}
