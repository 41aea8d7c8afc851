// Draws pictures of mainland-China licence plates with random valid numbers, for the plate
// reading benchmark and tests. Needs a QGuiApplication (offscreen is fine).
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>
#include <random>
#include <string>

namespace plates {

enum class Scene {
    CloseUp,     // the plate fills most of the picture
    Background,  // the plate is a smaller part of a larger scene
};

// The typefaces a plate is drawn with and the shape of its characters.
struct Typeface {
    QString cjk = "Noto Sans CJK SC";  // the province
    QString latin = "Noto Sans CJK SC";
    QFont::Weight weight = QFont::Bold;
    double widthFactor = 1;  // of the standard character width
    bool fillBox = false;    // stretched to the character width, as on real plates
};

// Yellow plates (lorries, buses, learner cars) are blue plates' size with black characters;
// double-row ones are 440 x 220 mm, province and letter above, five characters below.
enum class Yellow { No, SingleRow, DoubleRow };

struct PlatePicture {
    std::string number;  // UTF-8
    bool green = false;
    Yellow yellow = Yellow::No;
    Scene scene = Scene::CloseUp;
    QByteArray jpeg;  // the picture as a JPEG file
};

// A random valid number: province, letter, then 5 (blue) or 6 (green) characters.
std::string RandomNumber(std::mt19937& random, bool green);

// Draws number on a plate with slight rotation, blur, noise and JPEG compression.
PlatePicture DrawPlate(std::mt19937& random, const std::string& number, bool green, Scene scene);

// The held-out set: typefaces a trained reader never saw (WenQuanYi Micro Hei or Droid Sans
// Fallback for the province, URW Nimbus Sans or Nimbus Sans Narrow for the rest), characters
// in real-plate proportions or narrower or wider, the plate 12 % to 100 % of the picture's
// width, turned up to 30 degrees about the vertical axis and up to 10 degrees in the
// picture plane, on a scene of any colour (a blue or green car too), light 0.6 to 1.3
// times, blur, noise, JPEG quality 50 to 90.
// A look may pin the scene's car colour to the plate's own and the noise; the random sequence
// is drawn as without it, so the other choices stay the same.
struct HeldOutLook {
    bool sceneOfPlateColour = false;
    double noise = 0;            // standard deviation of the grain; 0 draws it at random
    Yellow yellow = Yellow::No;  // with a blue plate's number
};
PlatePicture DrawHeldOutPlate(std::mt19937& random, const std::string& number, bool green,
                              const HeldOutLook& look = {});

// A held-out scene with no plate in it (JPEG): what a plate reader must answer "no plate" to.
QByteArray DrawSceneWithoutPlate(std::mt19937& random);

}  // namespace plates
