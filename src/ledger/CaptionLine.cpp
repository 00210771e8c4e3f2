/*
 * Builds the target label shown with a line, marked as a draft while a translation or preview is
 * shown but the translation is not final.
 */
#include "ledger/CaptionLine.h"

namespace ondine {

std::string CaptionLine::displayedTargetLabel() const {
    if (!displayTranslation().empty() && !translationFinal) return targetLabel + " \u00B7 Draft";
    return targetLabel;
}

}  // namespace ondine
