#pragma once

#include <QList>
#include <QRgb>

class QImage;
class QIODevice;

// Writes a QImage::Format_Mono image (a null image counts as 0 x 0) as a 1-bit BMP
// file with ColorTable's two entries; Qt's own writer cannot write 1-bit files.
// Fails with EWriteError when the device does not take every byte.
void WriteMonoBmp(const QImage& Image, const QList<QRgb>& ColorTable, QIODevice& Stream);
