#include "shown_picture.hpp"

#include <stdexcept>

#include <windows.h>

#include <tk.h>
#include <tkPlatDecls.h>

namespace zuva::test {
namespace {

// The area of a window as opaque RGBA, copied from its device context into a bitmap of our own;
// false when GDI cannot copy it.
bool copy_window_area(HWND window, const PixelArea& area, RgbaImage& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = area.width;
  info.bmiHeader.biHeight = -area.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ original = bitmap != nullptr ? SelectObject(memory, bitmap) : nullptr;
  const bool copied =
      bitmap != nullptr && BitBlt(memory, 0, 0, area.width, area.height, screen, area.left, area.top, SRCCOPY);
  GdiFlush();
  if (copied) {
    out = RgbaImage(area.width, area.height);
    const auto* in = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = in[i + 2], out.pixels[i + 1] = in[i + 1], out.pixels[i + 2] = in[i], out.pixels[i + 3] = 255;
    }
  }
  if (bitmap != nullptr) {
    SelectObject(memory, original);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return copied;
}

}  // namespace

RgbaImage shown_picture(Tk& tk, const std::string& widget, const PixelArea& area) {
  tk.call({"update", "idletasks"});
  Tk_Window window = Tk_NameToWindow(tk.interp(), widget.c_str(), Tk_MainWindow(tk.interp()));
  if (window == nullptr) throw std::runtime_error("No window " + widget);
  if (Tk_WindowId(window) == None) return {};
  HWND handle = Tk_GetHWND(Tk_WindowId(window));
  // A window that has just changed size may be smaller than the picture meant for it: empty.
  RECT client{};
  if (!GetClientRect(handle, &client) || area.left < 0 || area.top < 0 || area.left + area.width > client.right ||
      area.top + area.height > client.bottom) {
    return {};
  }
  RgbaImage out;
  if (!copy_window_area(handle, area, out)) {
    throw std::runtime_error("The pixels of " + widget + " cannot be read (error " + std::to_string(GetLastError()) + ")");
  }
  return out;
}

void keep_the_view_clear(Tk& tk) {
  tk.call({"wm", "withdraw", "."});
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

}  // namespace zuva::test
