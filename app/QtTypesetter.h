#pragma once

#include <QFont>

#include "ui/Typesetter.h"

namespace ondine {

// Breaks caption lanes into rows with Qt's own text layout and the lane's
// font, so that rows end exactly where the painted text would wrap.
class QtTypesetter final : public Typesetter {
public:
    explicit QtTypesetter(QFont font);

    std::unique_ptr<Layout> layout(std::u16string_view text) const override;

private:
    QFont font_;
};

}  // namespace ondine
