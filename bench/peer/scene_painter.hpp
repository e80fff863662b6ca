// The host's desktop as the side-by-side benchmark plays it: one window over the first 1920x1080
// monitor, showing a scene (typing into an editor, scrolling a long text, a 640x360 video-like
// region, the whole screen changing, or nothing changing) with the frame counter of every paint.
// Made and driven on one thread; while a scene plays, its own thread paints.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include "frame_counter.hpp"
#include "support/rgb_picture.hpp"
#include "support/x11_desk.hpp"

namespace zuva::bench {

enum class Scene { typing, scrolling, video, full_screen, still };

struct SceneInfo {
  const char* name;
  const char* what;
  std::chrono::microseconds period;  // between two paints; zero for the still scene
};
const SceneInfo& scene_info(Scene scene);

class ScenePainter {
 public:
  // desktop: the 1920x1080 picture behind the scenes.
  ScenePainter(const std::string& display, const test::RgbPicture& desktop);
  ~ScenePainter();
  ScenePainter(const ScenePainter&) = delete;
  ScenePainter& operator=(const ScenePainter&) = delete;

  // Paints the scene's first picture, then (unless it is still) its next one every period on the
  // painter's thread until stop().
  void play(Scene scene);
  // The picture painted last stays on the screen.
  void stop();
  const test::PaintLog& log() const { return _log; }

 private:
  void _paint(Scene scene, int step);
  void _type(int step);

  test::X11Desk _desk;
  Display* _display;
  Window _window = 0;
  Pixmap _desktop = 0, _text = 0;
  GC _copy = nullptr, _paper = nullptr, _ink = nullptr;
  XFontStruct* _font = nullptr;
  int _line_height = 0;
  int _caret_x = 0, _caret_y = 0;  // the typing scene's next character, in panel pixels
  test::PaintLog _log;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

}  // namespace zuva::bench
