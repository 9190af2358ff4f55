#include "ui/ProfileLine.h"

#include "platform/PathMapper.h"
#include "platform/TextEscape.h"

#include <QFontMetrics>

TProfileLine::TProfileLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblProfile"));
    // The folder's name comes from the disk being examined: shown as plain text, with control
    // characters escaped, never interpreted as markup.
    const std::string folder =
        platform::EscapeControlCharacters(platform::CurrentProfile().hostFolder.string());
    FFullText = QStringLiteral("Profile: ") +
                QString::fromLocal8Bit(folder.data(), static_cast<qsizetype>(folder.size()));
    setTextFormat(Qt::PlainText);
    setToolTip(QStringLiteral("<qt>%1</qt>").arg(FFullText.toHtmlEscaped()));
    setFrameStyle(QFrame::Panel | QFrame::Sunken); // a status line, apart from the counts above
    setContentsMargins(2, 0, 2, 0);
    setMinimumWidth(1); // the text is shortened, never the window widened
    Elide();
}

void TProfileLine::SetBrowsers(const std::vector<std::string>& browsers) {
    if (browsers.empty())
        return;
    QString names;
    for (const std::string& browser : browsers) {
        if (!names.isEmpty())
            names += QStringLiteral(", ");
        // Browser profile names come from the disk too.
        const std::string escaped = platform::EscapeControlCharacters(browser);
        names += QString::fromLocal8Bit(escaped.data(), static_cast<qsizetype>(escaped.size()));
    }
    FFullText += QStringLiteral(" \u2014 browsers: ") + names;
    setToolTip(QStringLiteral("<qt>%1</qt>").arg(FFullText.toHtmlEscaped()));
    Elide();
}

void TProfileLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void TProfileLine::Elide() {
    const int room = contentsRect().width();
    setText(room > 0 ? fontMetrics().elidedText(FFullText, Qt::ElideMiddle, room) : FFullText);
}
