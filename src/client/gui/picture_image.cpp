/*
 * Registers a Tk image type whose callbacks draw pixels that the caller owns, and wraps one image
 * of that type in PictureImage. A Model links the two sides: show() and changed() update it or
 * report an area to Tk, and when Tk later redraws, display_instance() reads the pixels through it.
 * Deletion can start on either side, so the Model points back at its owner and that link is cut
 * before the Model is freed.
 */
#include "client/gui/picture_image.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include <tk.h>

#include "client/gui/picture_display.hpp"
#include "shared/log.hpp"

namespace zuva {

// Created by create_model() and freed only by delete_model(), whichever side starts the deletion.
struct PictureImage::Model {
  Tk_ImageMaster token = nullptr;
  const RgbaImage* pixels = nullptr;
  int width = 0, height = 0;
  Model** owner = nullptr;  // the owning PictureImage's pointer, cleared when a script deletes the image
};

namespace {

constexpr const char* TYPE_NAME = "zuvapicture";

// What get_instance() hands to Tk for one use of the image. The raw model pointer stays valid
// because Tk frees the instances of an image before it calls the image's delete procedure.
struct Instance {
  PictureImage::Model* model;
  PictureDisplay display;
};

int create_model(Tcl_Interp* interp, const char*, int objc, Tcl_Obj* const*, const Tk_ImageType*, Tk_ImageMaster token,
                 ClientData* data) {
  // objc counts only the words after the image's name, so anything here is an option.
  if (objc != 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("zuvapicture images take no options", -1));
    return TCL_ERROR;
  }
  *data = new PictureImage::Model{token};
  Tk_ImageChanged(token, 0, 0, 0, 0, 0, 0);
  return TCL_OK;
}

// Tk's procedures are C callbacks: nothing may be thrown through them.
ClientData get_instance(Tk_Window window, ClientData model) {
  try {
    return new Instance{static_cast<PictureImage::Model*>(model), PictureDisplay(window)};
  } catch (const std::exception& e) {
    log_error("Picture cannot be shown in %s: %s", Tk_PathName(window), e.what());
    // display_instance() checks for this null and draws nothing.
    return nullptr;
  }
}

void display_instance(ClientData data, Display*, Drawable drawable, int image_x, int image_y, int width, int height,
                      int drawable_x, int drawable_y) {
  auto* instance = static_cast<Instance*>(data);
  if (instance == nullptr || instance->model->pixels == nullptr) return;
  const RgbaImage& pixels = *instance->model->pixels;
  // Tk asks for parts of the size it was last told; the pixels never shrink in between, but a
  // request past them is cut rather than read.
  width = std::min(width, pixels.width - image_x);
  // With pixels 100 wide, a request for 20 columns from 90 is cut to 10; one that starts at 100 or
  // beyond leaves no width and returns below.
  height = std::min(height, pixels.height - image_y);
  if (width <= 0 || height <= 0) return;
  try {
    instance->display.draw(pixels, {image_x, image_y, width, height}, drawable, drawable_x, drawable_y);
  } catch (const std::exception& e) {
    log_error("Picture not drawn: %s", e.what());
  }
}

void free_instance(ClientData data, Display*) { delete static_cast<Instance*>(data); }

void delete_model(ClientData data) {
  auto* model = static_cast<PictureImage::Model*>(data);
  // Tells a living PictureImage that its model is gone, which turns its later calls into no-ops.
  if (model->owner != nullptr) *model->owner = nullptr;
  delete model;
}

Tk_ImageType picture_type() {
  Tk_ImageType type{};
  type.name = TYPE_NAME;
  type.createProc = create_model;
  type.getProc = get_instance;
  type.displayProc = display_instance;
  type.freeProc = free_instance;
  type.deleteProc = delete_model;
  return type;
}

// Tk keeps its image types per thread.
void register_type() {
  static Tk_ImageType type = picture_type();
  thread_local bool registered = false;
  if (registered) return;
  Tk_CreateImageType(&type);
  registered = true;
}

}  // namespace

PictureImage::PictureImage(Tk& tk) : _tk(tk) {
  register_type();
  _name = _tk.call({"image", "create", TYPE_NAME});
  const Tk_ImageType* type = nullptr;
  // Finds the Model that create_model() made during the call above, by the name Tk generated.
  _model = static_cast<Model*>(Tk_GetImageMasterData(_tk.interp(), _name.c_str(), &type));
  if (_model == nullptr) throw std::runtime_error("Picture image " + _name + " vanished");
  // This is the address of the member itself, so the object must stay where it is in memory.
  _model->owner = &_model;
}

PictureImage::~PictureImage() {
  if (_model == nullptr) return;
  // Cut first: Tk_DeleteImage() runs delete_model(), which then frees the model without writing
  // back into this object.
  _model->owner = nullptr;
  Tk_DeleteImage(_tk.interp(), _name.c_str());
}

void PictureImage::show(const RgbaImage& pixels) {
  if (_model == nullptr) return;
  _model->pixels = &pixels;
  _model->width = pixels.width;
  _model->height = pixels.height;
  Tk_ImageChanged(_model->token, 0, 0, pixels.width, pixels.height, pixels.width, pixels.height);
}

void PictureImage::changed(const PixelArea& area) {
  if (_model == nullptr || area.width <= 0 || area.height <= 0) return;
  // The last two arguments repeat the full size from show(), so Tk sees a change of content and
  // not of size.
  Tk_ImageChanged(_model->token, area.left, area.top, area.width, area.height, _model->width, _model->height);
}

}  // namespace zuva
