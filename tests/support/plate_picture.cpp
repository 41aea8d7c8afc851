/*
 * Renders synthetic plate pictures as JPEG bytes, all driven by one caller-supplied mt19937, so
 * the same seed and call order reproduce the same pictures. DrawPlateFace paints the plate alone
 * at a chosen pixels-per-millimetre scale on a transparent image, fitting each glyph with
 * DrawCharacter. DrawPlate sets that face, slightly rotated, on a plain backdrop before blur and
 * noise. DrawHeldOutPlate uses other typefaces, a car-coloured scene, a perspective warp from
 * Turned, and uneven light. DrawSceneWithoutPlate runs that same scene pipeline with no plate.
 */
#include "plate_picture.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace plates {
namespace {

// 31 entries, matching Uniform(0, 30) in RandomNumber; each is 3 bytes in UTF-8, which Characters
// relies on.
const char* const provinceNames[] = {
    "京", "津", "沪", "渝", "冀", "豫", "云", "辽", "黑", "湘", "皖", "鲁", "新", "苏", "浙", "赣",
    "鄂", "桂", "甘", "晋", "蒙", "陕", "吉", "闽", "贵", "粤", "青", "藏", "川", "宁", "琼"};
const char letterChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
const char digitChars[] = "0123456789";

// Plate sizes in millimetres: blue 440 x 140 with 45 x 90 characters, green 480 x 140
// with 43 x 90 characters; the gap after the second character holds a dot.
struct Layout {
    double width, charWidth, margin, spacing, dotGap;
    int characters;
};
// The widths add up: blue 15.5 + 7×45 + 5×12 + 34 + 15.5 = 440, green 15.5 + 8×43 + 6×9 + 51 +
// 15.5 = 480.
constexpr Layout blueLayout{440, 45, 15.5, 12, 34, 7};
constexpr Layout greenLayout{480, 43, 15.5, 9, 51, 8};
// Characters sit from 25 to 115 mm, which leaves 25 mm above and below on a 140 mm plate.
constexpr double plateHeight = 140, charHeight = 90, charTop = 25;
// Double-row plates: the upper row's two characters (45 x 60, left edges at 110 and 285,
// a dot between), the lower row's five (65 x 110 from 27.5, 15 apart).
constexpr double doubleHeight = 220;

// Both ends are included: Uniform(r, 0, 1) returns 0 or 1.
int Uniform(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// The upper end is excluded: the result lies in [low, high).
double Real(std::mt19937& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

// The characters of a UTF-8 number: the province (3 bytes), then one byte each.
std::vector<QString> Characters(const std::string& number) {
    // The first three bytes form the province; every later byte becomes one QChar, which is right
    // only for ASCII letters and digits.
    std::vector<QString> out{QString::fromUtf8(number.substr(0, 3))};
    for (char c : number.substr(3))
        out.push_back(QString(QChar(c)));
    return out;
}

// One character in its box: as tall as the box; as wide as its shape gives, narrowed to the
// box where wider, or stretched to the box's width (real plates' characters).
void DrawCharacter(QPainter& p, const QString& text, const QRectF& box, const QColor& color,
                   const Typeface& typeface, bool province) {
    QFont font(province ? typeface.cjk : typeface.latin);
    // The large pixel size only sets how finely the outline is traced, because the path is scaled
    // to the box below.
    font.setPixelSize(200);
    font.setWeight(typeface.weight);
    QPainterPath path;
    path.addText(0, 0, font, text);
    QRectF bounds = path.boundingRect();
    // A glyph with no outline draws nothing; this also keeps the divisions below off a zero size.
    if (bounds.isEmpty()) return;
    double sy = box.height() / bounds.height();
    // The width scale never exceeds the height scale, so a glyph is never widened unless the box
    // is narrower. Example: box 45×90, bounds 100×150 give sy = 0.6 and sx = min(0.6, 0.45) =
    // 0.45.
    double sx = std::min(sy, box.width() / bounds.width());
    // "1" keeps its natural width even in fill mode, so it is not stretched into a bar.
    if (typeface.fillBox && text != "1") sx = box.width() / bounds.width();
    QTransform t;
    // Read the transforms backwards, as QTransform applies the last one first. The glyph's centre
    // moves to the origin, then it is scaled, then placed at the box's centre.
    t.translate(box.center().x(), box.center().y());
    t.scale(sx, sy);
    t.translate(-bounds.center().x(), -bounds.center().y());
    p.fillPath(t.map(path), color);
}

// The plate itself, scale pixels a millimetre, on a transparent image.
QImage DrawPlateFace(const std::string& number, bool green, double scale,
                     const Typeface& typeface = Typeface(), Yellow yellow = Yellow::No) {
    const Layout& layout = green ? greenLayout : blueLayout;
    bool doubleRow = yellow == Yellow::DoubleRow;
    double height = doubleRow ? doubleHeight : plateHeight;
    // The pixel size is truncated: 440 mm at 0.68 px/mm gives a 299-pixel-wide image.
    QImage image(int(layout.width * scale), int(height * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QRectF plate(0, 0, layout.width, height);
    QColor ink;
    // Both yellow looks get their background and black border here; the single-row one then skips
    // both colour branches below.
    if (yellow != Yellow::No) {
        p.setBrush(QColor(245, 190, 30));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(plate, 8, 8);
        ink = QColor(15, 15, 15);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 2.5));
        p.drawRoundedRect(plate.adjusted(5, 5, -5, -5), 6, 6);
    }
    if (doubleRow) {
        std::vector<QString> characters = Characters(number);
        for (size_t i = 0; i < characters.size(); ++i) {
            // Fixed millimetre positions, independent of layout: the lower slots start 80 apart
            // (65 + 15), so the fifth ends at 27.5 + 4×80 + 65 = 412.5, leaving 27.5 at the right.
            QRectF box = i < 2 ? QRectF(i == 0 ? 110 : 285, 15, 45, 60)
                               : QRectF(27.5 + double(i - 2) * 80, 90, 65, 110);
            DrawCharacter(p, characters[i], box, ink, typeface, i == 0);
        }
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        // x = 220 is midway between the first upper box's right edge (155) and the second's left
        // edge (285).
        p.drawEllipse(QPointF(220, 45), 4, 4);
        return image;
    }
    // A single-row yellow plate matches neither branch and keeps the black ink set above.
    if (yellow == Yellow::No && green) {
        QLinearGradient gradient(0, 0, 0, plateHeight);
        gradient.setColorAt(0, QColor(236, 250, 236));
        gradient.setColorAt(0.35, QColor(170, 225, 170));
        gradient.setColorAt(1, QColor(40, 170, 90));
        p.setBrush(gradient);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(plate, 8, 8);
        ink = QColor(15, 15, 15);
    } else if (yellow == Yellow::No) {
        p.setBrush(QColor(12, 62, 160));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(plate, 8, 8);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(235, 235, 235), 2.5));
        p.drawRoundedRect(plate.adjusted(5, 5, -5, -5), 6, 6);
        ink = QColor(240, 240, 240);
    }
    std::vector<QString> characters = Characters(number);
    double x = layout.margin;
    for (size_t i = 0; i < characters.size(); ++i) {
        // widthFactor resizes the box about the centre of its nominal slot. At 0.85 on blue, the
        // width is 38.25, inset 3.375 on each side.
        double width = layout.charWidth * typeface.widthFactor;
        QRectF box(x + (layout.charWidth - width) / 2, charTop, width, charHeight);
        DrawCharacter(p, characters[i], box, ink, typeface, i == 0);
        x += layout.charWidth;
        // After the second character, the gap is dotGap with a dot at its centre; after every
        // other character it is spacing.
        if (i == 1) {
            p.setBrush(ink);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(x + layout.dotGap / 2, plateHeight / 2), 5, 5);
            x += layout.dotGap;
        } else {
            x += layout.spacing;
        }
    }
    return image;
}

// A scene around the plate: a grey, brown or dark backdrop with a few shapes.
void DrawBackground(QImage& image, std::mt19937& random, bool busy) {
    QPainter p(&image);
    // The backdrop goes from this grey at the top to a darker, browner tone at the bottom.
    int grey = Uniform(random, 40, 200);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, QColor(grey, grey, std::min(255, grey + 10)));
    gradient.setColorAt(1, QColor(std::max(0, grey - 30), std::max(0, grey - 35), grey / 2));
    p.fillRect(image.rect(), gradient);
    if (!busy) return;
    // Shapes start anywhere in the picture and may run past its edges, where the painter clips
    // them.
    for (int i = 0; i < 12; ++i) {
        int v = Uniform(random, 20, 230);
        p.setBrush(QColor(v, v - v / 8, v - v / 5));
        p.setPen(Qt::NoPen);
        p.drawRect(Uniform(random, 0, image.width()), Uniform(random, 0, image.height()),
                   Uniform(random, 20, image.width() / 3), Uniform(random, 10, image.height() / 4));
    }
}

// Separable box blur, run twice: close to a Gaussian of the given radius.
void Blur(QImage& image, int radius) {
    if (radius <= 0) return;
    // RGB32 lets scanLine be read as QRgb below and drops the alpha; this also assumes the painted
    // image had no transparency left.
    image = image.convertToFormat(QImage::Format_RGB32);
    int w = image.width(), h = image.height();
    std::vector<QRgb> line;
    for (int pass = 0; pass < 2; ++pass) {
        // horizontal = 0 blurs each column (outer walks x), and 1 blurs each row.
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            int outer = horizontal ? h : w, inner = horizontal ? w : h;
            line.resize(inner);
            for (int o = 0; o < outer; ++o) {
                auto pixel = [&](int i) -> QRgb& {
                    return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                                      : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
                };
                // Copying first keeps every average on unblurred values; writing in place would
                // feed results into the next windows.
                for (int i = 0; i < inner; ++i)
                    line[i] = pixel(i);
                for (int i = 0; i < inner; ++i) {
                    int r = 0, g = 0, b = 0, n = 0;
                    // The window is cut at the edges, and n counts only the pixels summed. With
                    // radius 1 at i = 0, k runs over 0..1 and n = 2.
                    for (int k = std::max(0, i - radius); k <= std::min(inner - 1, i + radius);
                         ++k) {
                        r += qRed(line[k]), g += qGreen(line[k]), b += qBlue(line[k]), ++n;
                    }
                    pixel(i) = qRgb(r / n, g / n, b / n);
                }
            }
        }
    }
}

void AddNoise(QImage& image, std::mt19937& random, double sigma) {
    // Writes pixels as QRgb, so the image must already be RGB32, as every caller's picture is.
    std::normal_distribution<double> noise(0, sigma);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One offset per pixel is applied to all three channels, so the grain is colourless;
            // each channel is clamped to 0..255.
            int n = int(noise(random));
            row[x] =
                qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                     std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
}

// A car-coloured scene: a body of one colour (blue and green among them, as plates are),
// with darker and lighter shapes.
// Car colours; the first two are a blue and a green plate's own.
enum { blueBody = 0, greenBody = 1 };

void DrawCarScene(QImage& image, std::mt19937& random, int pinnedBody = -1) {
    QPainter p(&image);
    static const QColor bodies[] = {
        QColor(20, 60, 170), QColor(30, 140, 70),   QColor(200, 30, 30),  QColor(230, 230, 230),
        QColor(25, 25, 25),  QColor(120, 120, 125), QColor(200, 170, 40), QColor(90, 60, 40)};
    // Drawn even when a body is pinned, so the rest of the random sequence matches an unpinned
    // call.
    int drawn = Uniform(random, 0, 7);
    QColor body = bodies[pinnedBody >= 0 ? pinnedBody : drawn];
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, body.lighter(Uniform(random, 100, 140)));
    gradient.setColorAt(1, body.darker(Uniform(random, 110, 160)));
    p.fillRect(image.rect(), gradient);
    for (int i = 0; i < 10; ++i) {
        // Each shape consumes the same number of draws whichever way the coin falls, which keeps
        // the sequence aligned.
        QColor c = Uniform(random, 0, 1) ? body.darker(Uniform(random, 120, 250))
                                         : body.lighter(Uniform(random, 110, 160));
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawRect(Uniform(random, 0, image.width()), Uniform(random, 0, image.height()),
                   Uniform(random, 10, image.width() / 2), Uniform(random, 4, image.height() / 6));
    }
}

// Light from dim to bright, falling off across the picture.
void Light(QImage& image, std::mt19937& random) {
    double gain = Real(random, 0.6, 1.3), slope = Real(random, -0.25, 0.25);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The gain changes linearly across x. With gain 1 and slope 0.2, the left edge gets
            // 0.9 and the right nearly 1.1.
            double g = gain * (1 + slope * (double(x) / image.width() - 0.5));
            auto scaled = [g](int v) { return std::clamp(int(v * g), 0, 255); };
            row[x] = qRgb(scaled(qRed(row[x])), scaled(qGreen(row[x])), scaled(qBlue(row[x])));
        }
    }
}

// Where the corners of a w x h plate centred at the origin land when the plate turns by
// angle about its vertical axis, seen by a camera at distance times its width.
QPolygonF Turned(double w, double h, double angle, double distance) {
    QPolygonF corners;
    for (QPointF c : {QPointF(-w / 2, -h / 2), QPointF(w / 2, -h / 2), QPointF(w / 2, h / 2),
                      QPointF(-w / 2, h / 2)}) {
        // The turned corner moves by x·sin(angle) in depth, and f is the perspective shrink.
        // Example: w 200, distance 2, 30°: the corner at x = 100 has depth 450, f ≈ 0.889, and
        // lands at about 77.
        double depth = distance * w + c.x() * std::sin(angle);
        double f = distance * w / depth;
        corners << QPointF(c.x() * std::cos(angle) * f, c.y() * f);
    }
    return corners;
}

// Fields in Typeface order: province face, other face, weight, width factor, fill mode. Four
// entries, picked by Uniform(0, 3).
const Typeface heldOutTypefaces[] = {
    {"WenQuanYi Micro Hei", "Nimbus Sans Narrow", QFont::Bold, 1.0, true},
    {"Droid Sans Fallback", "Nimbus Sans", QFont::Bold, 1.0, true},
    {"WenQuanYi Micro Hei", "Nimbus Sans", QFont::Normal, 0.85, false},
    {"Droid Sans Fallback", "Nimbus Sans Narrow", QFont::Normal, 1.1, true},
};

}  // namespace

std::string RandomNumber(std::mt19937& random, bool green) {
    std::string number = provinceNames[Uniform(random, 0, 30)];
    number += letterChars[Uniform(random, 0, 23)];
    if (green) {
        // Green numbers: D or F, then five characters; only the first may be a letter, with chance
        // 1 in 4. The && skips that extra draw for later positions.
        number += Uniform(random, 0, 1) ? 'D' : 'F';  // small new-energy cars
        for (int i = 0; i < 5; ++i) {
            number += i == 0 && Uniform(random, 0, 3) == 0 ? letterChars[Uniform(random, 0, 23)]
                                                           : digitChars[Uniform(random, 0, 9)];
        }
        return number;
    }
    for (int i = 0; i < 5; ++i) {
        // Each of the five blue characters is a letter with chance 3 in 10, otherwise a digit.
        bool letter = Uniform(random, 0, 9) < 3;
        number += letter ? letterChars[Uniform(random, 0, 23)] : digitChars[Uniform(random, 0, 9)];
    }
    return number;
}

PlatePicture DrawPlate(std::mt19937& random, const std::string& number, bool green, Scene scene) {
    bool closeUp = scene == Scene::CloseUp;
    double plateWidth = closeUp ? Real(random, 220, 480) : Real(random, 180, 300);
    const Layout& layout = green ? greenLayout : blueLayout;
    // The scale is pixels per millimetre: a 300-pixel plate on the 440 mm blue layout gives about
    // 0.68.
    QImage face = DrawPlateFace(number, green, plateWidth / layout.width);

    // A close-up frames the face with 1.1 to 1.3 times its width and 1.2 to 1.6 times its height.
    QSize size = closeUp ? QSize(int(face.width() * Real(random, 1.1, 1.3)),
                                 int(face.height() * Real(random, 1.2, 1.6)))
                         : QSize(Uniform(random, 800, 1024), Uniform(random, 600, 768));
    QImage picture(size, QImage::Format_RGB32);
    // Only wider scenes get the extra shapes.
    DrawBackground(picture, random, !closeUp);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        QPointF centre = closeUp ? QPointF(size.width() / 2.0, size.height() / 2.0)
                                 : QPointF(Real(random, 0.3, 0.7) * size.width(),
                                           Real(random, 0.4, 0.75) * size.height());
        p.translate(centre);
        p.rotate(Real(random, -4, 4));
        p.drawImage(QPointF(-face.width() / 2.0, -face.height() / 2.0), face);
    }
    // Radius 0 or 1; 0 leaves the picture unblurred.
    Blur(picture, Uniform(random, 0, 1));
    AddNoise(picture, random, Real(random, 2, 8));

    PlatePicture out{number, green, Yellow::No, scene, {}};
    // The buffer writes straight into the returned picture's jpeg bytes.
    QBuffer buffer(&out.jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", Uniform(random, 55, 90));
    return out;
}

PlatePicture DrawHeldOutPlate(std::mt19937& random, const std::string& number, bool green,
                              const HeldOutLook& look) {
    const Typeface& typeface = heldOutTypefaces[Uniform(random, 0, 3)];
    const Layout& layout = green ? greenLayout : blueLayout;
    // Height follows as 3/4 of the width: 1000 wide gives 750.
    QSize size(Uniform(random, 640, 1280), 0);
    size.setHeight(size.width() * 3 / 4);
    double share = Real(random, 0.12, 1.0);
    double plateWidth = share * size.width();
    // Drawn at twice the size it appears at, then brought down by the painter.
    QImage face =
        DrawPlateFace(number, green, 2 * plateWidth / layout.width, typeface, look.yellow);
    double faceHeight = look.yellow == Yellow::DoubleRow ? doubleHeight : plateHeight;

    QImage picture(size, QImage::Format_RGB32);
    // -1 lets DrawCarScene choose any of its colours.
    DrawCarScene(picture, random, look.sceneOfPlateColour ? (green ? greenBody : blueBody) : -1);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // h keeps the plate's proportions: a 400-pixel single-row plate is 400 × 140 / 440 ≈ 127
        // high.
        double w = plateWidth, h = plateWidth * faceHeight / layout.width;
        QPolygonF turned = Turned(w, h, Real(random, -30, 30) * M_PI / 180, Real(random, 1.5, 3));
        // Room for the turned plate: the centre kept so that the plate stays in the picture
        // (a plate as wide as the picture only just fits).
        QRectF bounds = turned.boundingRect();
        // The range keeps the turned plate's box inside the picture. If the box is as wide as the
        // picture, max collapses the range to the single value -left, and the plate only just
        // fits.
        double cx =
            Real(random, -bounds.left(), std::max(-bounds.left(), size.width() - bounds.right()));
        double cy =
            Real(random, -bounds.top(), std::max(-bounds.top(), size.height() - bounds.bottom()));
        QTransform place;
        place.translate(cx, cy);
        place.rotate(Real(random, -10, 10));
        QPolygonF faceRect;  // four corners; a polygon made from a rectangle has five
        faceRect << QPointF(0, 0) << QPointF(face.width(), 0)
                 << QPointF(face.width(), face.height()) << QPointF(0, face.height());
        QTransform warp;
        // If no warp can be found, the face is drawn unwarped.
        if (!QTransform::quadToQuad(faceRect, turned, warp)) warp = QTransform();
        // warp applies first, fitting the face onto the turned quad around the origin; place then
        // rotates it and moves it to (cx, cy).
        p.setTransform(warp * place);
        p.drawImage(QPointF(0, 0), face);
    }
    Light(picture, random);
    Blur(picture, Uniform(random, 0, 2));
    // Always drawn, even when look.noise overrides it, so later draws stay the same.
    double noise = Real(random, 2, 10);
    AddNoise(picture, random, look.noise > 0 ? look.noise : noise);

    PlatePicture out{number, green, look.yellow, Scene::Background, {}};
    QBuffer buffer(&out.jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", Uniform(random, 50, 90));
    return out;
}

QByteArray DrawSceneWithoutPlate(std::mt19937& random) {
    // Same size, scene, light, blur, noise and quality ranges as DrawHeldOutPlate, with no plate.
    QSize size(Uniform(random, 640, 1280), 0);
    size.setHeight(size.width() * 3 / 4);
    QImage picture(size, QImage::Format_RGB32);
    DrawCarScene(picture, random);
    Light(picture, random);
    Blur(picture, Uniform(random, 0, 2));
    AddNoise(picture, random, Real(random, 2, 10));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", Uniform(random, 50, 90));
    return jpeg;
}

}  // namespace plates
