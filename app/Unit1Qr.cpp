// The QR code page: the joke in the window, with a signature line, as a QR
// code picture that a phone can scan.
#include "app/Unit1.h"
#include "platform/AnsiCodePage.h"
#include "platform/Dialogs.h"
#include "platform/Image.h"
#include "qr/qrcode.h"
#include "qr/qrjoke.h"
#include "qr/qrsignature.h"

#include <QPlainTextEdit>
#include <QPushButton>

QString QrSignature() {
    return QString::fromStdString(qrcode::QrSignatureLine(qrcode::QrSignatureWebHost));
}

namespace {
// A memo's text the way lines added to a Windows edit control come out: each
// line, the last one too, ends with CR LF.
QString AddedLinesText(const QPlainTextEdit& memo) {
    QString text = memo.toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text + QLatin1String("\r\n");
}
}  // namespace

void TForm1::BindQrPageHandlers() {
    Bind({{Button5, &TForm1::Button5Click}});
    // A code made from an earlier text would let a phone scan a different joke
    // from the one on screen: any change of the joke takes the code away, and
    // "生成二维码" makes the new one.
    connect(Memo1, &QPlainTextEdit::textChanged, this,
            [this] { Image1->Picture()->Assign(nullptr); });
}

void TForm1::Button5Click(QObject* /*Sender*/) {
    const QString joke = Memo1->toPlainText();
    if (joke.isEmpty()) {
        ShowMessage(QStringLiteral("笑话不可为空"));
        return;
    }
    try {
        qrcode::TQRCodeGraphic QRCode;
        // A character takes at least one byte of the code page and at most two
        // UTF-16 units: a joke this long cannot fit, and copying and converting all
        // of it (up to 1 MiB) would only keep the window frozen before saying so.
        if (static_cast<std::size_t>(joke.size()) / 2 > QRCode.MaxTextBytes()) {
            throw qrcode::EQRCodeError(qrcode::TQRCodeFailure::TextTooLong,
                                       "joke too long for a QR code");
        }
        Memo2->clear();
        Memo2->appendPlainText(joke);
        Memo2->appendPlainText(QrSignature());
        const std::string text = ansicodepage::FromUnicode(AddedLinesText(*Memo2)).toStdString();
        // The service's rule for a joke, whatever is in the box: a larger code
        // gets one screen pixel a module, and a phone would not read it.
        if (!qrcode::CodeScansFromScreen(text)) {
            throw qrcode::EQRCodeError(qrcode::TQRCodeFailure::TextTooLong,
                                       "joke too long for a QR code that scans from the window");
        }
        QRCode.SetText(text);
        // Stretched into the box, modules became uneven and a longer joke's code
        // stopped scanning: every module gets the same whole number of pixels.
        Image1->SetCellSize(QRCode.BlockSize());
        // The picture makes its own copy, which encodes and paints at once.
        Image1->Picture()->Assign(&QRCode);
    } catch (...) {
        // Never leave the previous joke's code on screen: a phone would scan a
        // different joke from the one shown.
        Image1->Picture()->Assign(nullptr);
        ShowMessage(QStringLiteral("笑话太长，无法生成二维码"));
    }
}
