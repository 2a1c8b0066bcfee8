/*
 * Hands the changed picture to its OnChange listener, if one is set.
 */
#include "platform/Graphic.h"

void TGraphic::Changed(TPersistent* /*Sender*/) {
    if (OnChange) OnChange(this);
}
