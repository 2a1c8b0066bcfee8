/*
 * Builds the SVG as one string: a white square, then a single path filled row by row, with
 * neighbouring dark modules merged into one rectangle.
 */
#include "server/qrimages/qr_svg.h"

namespace jokeserver {

std::string QrSvg(const QrModules& modules) {
    const std::string side = std::to_string(modules.width + 2 * kQuietZoneModules);
    const std::string pixels = std::to_string(QrPicturePixels(modules.width));
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + pixels +
                      "\" height=\"" + pixels + "\" viewBox=\"0 0 " + side + " " + side +
                      "\" shape-rendering=\"crispEdges\">\n<rect width=\"" + side + "\" height=\"" +
                      side + "\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"";
    for (int y = 0; y < modules.width; ++y) {
        for (int x = 0; x < modules.width;) {
            if (!modules.Dark(x, y)) {
                ++x;
                continue;
            }
            // The bound is tested before the module, so Dark is not asked past the row's end. Dark
            // modules at x 2 to 4 of row 0 give "M6 4h3v1h-3z": both coordinates move by the quiet
            // zone of 4.
            int run = 1;
            while (x + run < modules.width && modules.Dark(x + run, y)) ++run;
            const std::string length = std::to_string(run);
            svg += "M" + std::to_string(x + kQuietZoneModules) + " " +
                   std::to_string(y + kQuietZoneModules) + "h" + length + "v1h-" + length + "z";
            x += run;
        }
    }
    svg += "\"/>\n</svg>\n";
    return svg;
}

}  // namespace jokeserver
