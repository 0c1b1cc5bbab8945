#pragma once
// What screen readers are told about the form layer's own controls: the
// role each one plays and a name it can say. Qt's standard widgets (labels,
// buttons, boxes) describe themselves; the drawn controls do not.

#include "util/defTypes.h"

#include <QString>

// Makes the descriptions known to Qt's accessibility; done once, by the
// first form created.
void InstallAccessibility();

// A colour as a screen reader says it: "rouge 255, vert 128, bleu 0".
QString ColorDescription(TAlphaColor color);
