/*
 * Draws the benchmark's scenes into an X window and stamps every painted picture with a counter
 * value. The constructor renders the desktop and a long text once into server-side pixmaps, so
 * that the copying scenes send no pixel data again. play() ends a running scene, paints step 0 on
 * the caller's thread and hands the later steps to a painter thread, which ends on stop() or once
 * the log is full. Both threads use the same display connection and caret, so the painter is
 * joined before the caller draws again.
 */
#include "scene_painter.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zuva::bench {

using namespace std::chrono_literals;

namespace {

constexpr int WIDTH = 1920, HEIGHT = 1080;
// The editor, or the text view, above the counter.
constexpr int PANEL_X = 160, PANEL_Y = 100, PANEL_W = 1600, PANEL_H = 840, MARGIN = 20;
constexpr int TEXT_H = 4200;  // the long text, in pixels
constexpr int SCROLL_STEP = 4;  // pixels per paint: smooth scrolling at 240 pixels per second
constexpr int VIDEO_X = 640, VIDEO_Y = 300, VIDEO_W = 640, VIDEO_H = 360;
constexpr int SHIFT_STEP = 24;  // the whole screen's shift per paint

constexpr const char* PROSE =
    "Zuva Remote shows the host's screen on the viewer and takes the viewer's keys and mouse back. "
    "A quick brown fox jumps over the lazy dog; 0123456789 (+-*/=) [a-z] {A-Z}. ";

// Indexed by the value of the Scene enum, so the rows must keep its order.
const SceneInfo SCENES[] = {
    {"typing", "25 keys/s typed into an editor", 40ms},
    {"scrolling", "a long text scrolling at 240 px/s, 60 paints/s", 16667us},
    {"video", "a 640x360 video-like region at 30 pictures/s", 33333us},
    {"full screen", "the whole screen changing, 60 paints/s", 16667us},
    {"static", "a screen of text, nothing changing", 0us},
};

}  // namespace

const SceneInfo& scene_info(Scene scene) { return SCENES[static_cast<int>(scene)]; }

ScenePainter::ScenePainter(const std::string& display, const test::RgbPicture& desktop)
    : _desk(display), _display(_desk.display()) {
  if (desktop.width != WIDTH || desktop.height != HEIGHT) throw std::runtime_error("the desktop is not 1920x1080");
  const int depth = DefaultDepth(_display, DefaultScreen(_display));
  _desktop = XCreatePixmap(_display, _desk.root(), WIDTH, HEIGHT, depth);
  _desk.paint(_desktop, 0, 0, desktop);
  XGCValues values{};
  values.graphics_exposures = False;  // copies would otherwise queue an event each, never read
  _copy = XCreateGC(_display, _desktop, GCGraphicsExposures, &values);
  values.foreground = WhitePixel(_display, DefaultScreen(_display));
  _paper = XCreateGC(_display, _desktop, GCForeground | GCGraphicsExposures, &values);
  values.foreground = BlackPixel(_display, DefaultScreen(_display));
  _ink = XCreateGC(_display, _desktop, GCForeground | GCGraphicsExposures, &values);
  _font = XLoadQueryFont(_display, "-*-courier-medium-r-normal--18-*-*-*-m-*-iso8859-1");
  if (_font == nullptr) _font = XLoadQueryFont(_display, "fixed");
  if (_font == nullptr) throw std::runtime_error("no X font on " + display);
  XSetFont(_display, _ink, _font->fid);
  _line_height = _font->ascent + _font->descent + 4;

  // The long text: numbered lines of prose at varying offsets, black on white.
  _text = XCreatePixmap(_display, _desk.root(), PANEL_W, TEXT_H, depth);
  // A new pixmap's contents are undefined, so the paper goes on before the ink.
  XFillRectangle(_display, _text, _paper, 0, 0, PANEL_W, TEXT_H);
  const std::string prose = std::string(PROSE) + PROSE + PROSE;
  for (int line = 0; (line + 1) * _line_height < TEXT_H; ++line) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d  ", line + 1);
    // Line index 5 starts at character 185 % 150 = 35 and takes 110 - 65 % 40 = 85 of them. No
    // line reaches beyond 149 + 110 = 259, which the tripled prose covers.
    const std::string text = number + prose.substr((line * 37) % 150, 110 - (line * 13) % 40);
    XDrawString(_display, _text, _ink, MARGIN, (line + 1) * _line_height, text.data(), static_cast<int>(text.size()));
  }
  _window = _desk.show_picture(desktop, 0, 0);
}

ScenePainter::~ScenePainter() {
  // The painter thread draws with the resources freed below, so it has to end first.
  stop();
  XFreeFont(_display, _font);
  for (const GC gc : {_copy, _paper, _ink}) XFreeGC(_display, gc);
  XFreePixmap(_display, _text);
  XFreePixmap(_display, _desktop);
}

void ScenePainter::play(Scene scene) {
  // Assigning to a std::thread that is still joinable would end the program, and the caret below
  // is the painter's until it is joined.
  stop();
  XCopyArea(_display, _desktop, _window, _copy, 0, 0, WIDTH, HEIGHT, 0, 0);
  _caret_x = MARGIN;
  _caret_y = MARGIN + _font->ascent;
  if (scene == Scene::typing) XFillRectangle(_display, _window, _paper, PANEL_X, PANEL_Y, PANEL_W, PANEL_H);
  _paint(scene, 0);
  const auto period = scene_info(scene).period;
  if (period.count() == 0) return;
  _stop = false;
  _thread = std::thread([this, scene, period] {
    auto next = std::chrono::steady_clock::now();
    for (int step = 1; !_stop && !_log.full(); ++step) {
      // Deadlines advance from the previous deadline, not from the end of a paint, so one late
      // paint does not slow the rate; the next sleeps are shorter until the schedule is met again.
      next += period;
      std::this_thread::sleep_until(next);
      _paint(scene, step);
    }
  });
}

// Does nothing when no scene plays. The painter looks at the flag once a step, so the call can
// last a period and a paint, about 40 ms when typing.
void ScenePainter::stop() {
  _stop = true;
  if (_thread.joinable()) _thread.join();
}

void ScenePainter::_type(int step) {
  const char c = PROSE[step % (std::char_traits<char>::length(PROSE))];
  const int advance = XTextWidth(_font, &c, 1);
  // Wraps before the character that would cross x = 1580. With characters 11 pixels wide, 141 fit
  // from x = 20, and the next, ending at 1582, opens a new line.
  if (_caret_x + advance > PANEL_W - MARGIN) {
    _caret_x = MARGIN;
    _caret_y += _line_height;
  }
  if (_caret_y + _font->descent > PANEL_H - MARGIN) {  // a full page: the editor starts a new one
    XFillRectangle(_display, _window, _paper, PANEL_X, PANEL_Y, PANEL_W, PANEL_H);
    _caret_y = MARGIN + _font->ascent;
  }
  XDrawString(_display, _window, _ink, PANEL_X + _caret_x, PANEL_Y + _caret_y, &c, 1);
  _caret_x += advance;
}

void ScenePainter::_paint(Scene scene, int step) {
  if (_log.full()) return;
  switch (scene) {
    case Scene::typing:
      _type(step);
      break;
    case Scene::scrolling:
    case Scene::still:
      // The still scene is painted only as step 0, so it shows the top of the text. Scrolling
      // starts over after 3360 / 4 = 840 steps; the largest offset, 3356, still leaves a full
      // panel inside the pixmap.
      XCopyArea(_display, _text, _window, _copy, 0, (step * SCROLL_STEP) % (TEXT_H - PANEL_H), PANEL_W, PANEL_H,
                PANEL_X, PANEL_Y);
      break;
    case Scene::video:
      // The region stays put while its source wanders over the desktop: step 100 copies from (600,
      // 300). The remainders keep the source rectangle inside the picture.
      XCopyArea(_display, _desktop, _window, _copy, (step * 6) % (WIDTH - VIDEO_W), (step * 3) % (HEIGHT - VIDEO_H),
                VIDEO_W, VIDEO_H, VIDEO_X, VIDEO_Y);
      break;
    case Scene::full_screen: {
      // Rotates the desktop leftwards: at step 1 columns 24 to 1919 move to the left edge, and the
      // 24 cut off fill the right. Step 80 is back at shift 0.
      const int shift = (step * SHIFT_STEP) % WIDTH;
      XCopyArea(_display, _desktop, _window, _copy, shift, 0, WIDTH - shift, HEIGHT, 0, 0);
      XCopyArea(_display, _desktop, _window, _copy, 0, 0, shift, HEIGHT, WIDTH - shift, 0);
      break;
    }
  }
  // The counter comes after the scene, because the full-screen copies cover the whole window.
  const int value = _log.next();
  for (int bit = 0; bit <= test::COUNTER_BITS; ++bit) {
    XFillRectangle(_display, _window, test::counter_block_on(value, bit) ? _paper : _ink,
                   test::COUNTER_X + bit * test::COUNTER_BLOCK, test::COUNTER_Y, test::COUNTER_BLOCK,
                   test::COUNTER_BLOCK);
  }
  // Waits until the X server has processed the requests, so that the paint is recorded after it
  // was carried out, not when it was merely buffered.
  XSync(_display, False);
  _log.record();
}

}  // namespace zuva::bench
