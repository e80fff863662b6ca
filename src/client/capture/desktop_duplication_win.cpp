// Desktop duplication through DXGI 1.2: the output is found among every adapter's outputs by its
// desktop rectangle, duplicated on a Direct3D 11 device of its own adapter, and each new image is
// copied (the area's part of it) into a staging texture that stays mapped for the processor until
// the next new image. Rotated outputs are left to GDI: their image would need turning first.
#include "client/capture/desktop_duplication_win.hpp"

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/system/system_category.hpp>

#include "client/capture/duplicated_changes.hpp"
#include "client/physical_pixels_win.hpp"

namespace zuva {
namespace {

using Microsoft::WRL::ComPtr;

std::string describe(const char* what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return std::string(what) + ": " + boost::system::system_category().message(static_cast<int>(result)) + " (" +
         code + ")";
}

ScreenRect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// What a failed DuplicateOutput says: the system cannot duplicate at all, or not just now (the
// secure desktop is shown, a desktop mode it does not take, other programs hold every duplication,
// a remote session is detached).
bool lasting_failure(HRESULT result) { return result == E_NOTIMPL || result == E_NOINTERFACE; }

struct FoundOutput {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIOutput> output;
  ScreenRect rect;
};

std::vector<FoundOutput> desktop_outputs(IDXGIFactory1& factory) {
  std::vector<FoundOutput> found;
  ComPtr<IDXGIAdapter1> adapter;
  for (UINT a = 0; factory.EnumAdapters1(a, adapter.ReleaseAndGetAddressOf()) == S_OK; ++a) {
    ComPtr<IDXGIOutput> output;
    for (UINT o = 0; adapter->EnumOutputs(o, output.ReleaseAndGetAddressOf()) == S_OK; ++o) {
      DXGI_OUTPUT_DESC description{};
      if (output->GetDesc(&description) != S_OK || !description.AttachedToDesktop) continue;
      found.push_back({adapter, output, rect_of(description.DesktopCoordinates)});
    }
  }
  return found;
}

DuplicationOpening failed(const std::string& reason, bool lasting = false) { return {false, lasting, reason}; }

}  // namespace

struct DesktopDuplication::Device {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  LUID adapter{};
};

struct DesktopDuplication::Parts {
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGIOutputDuplication> duplication;
  ComPtr<ID3D11Texture2D> staging;  // the area's pixels
  bool mapped = false;
  ScreenRect output;  // desktop coordinates
  ScreenRect area;
  std::vector<std::uint8_t> metadata;  // the frame's move and dirty rectangles

  ~Parts() {
    if (mapped) context->Unmap(staging.Get(), 0);
  }
};

DesktopDuplication::DesktopDuplication() = default;
DesktopDuplication::~DesktopDuplication() = default;

void DesktopDuplication::close() { _parts.reset(); }

// The device of the last duplication when it is the adapter's and has not been lost (a driver
// update, the adapter removed), so that a rebuild costs no new device; else a new one.
std::string DesktopDuplication::_make_device(IDXGIAdapter1& adapter) {
  DXGI_ADAPTER_DESC1 description{};
  if (HRESULT r = adapter.GetDesc1(&description); FAILED(r)) return describe("No adapter description", r);
  const LUID& id = description.AdapterLuid;
  if (_device && _device->adapter.LowPart == id.LowPart && _device->adapter.HighPart == id.HighPart &&
      _device->device->GetDeviceRemovedReason() == S_OK) {
    return {};
  }
  _device.reset();
  auto made = std::make_unique<Device>();
  made->adapter = id;
  if (HRESULT r = D3D11CreateDevice(&adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &made->device, nullptr, &made->context);
      FAILED(r)) {
    return describe("No Direct3D 11 device", r);
  }
  _device = std::move(made);
  return {};
}

DuplicationOpening DesktopDuplication::open(const ScreenRect& area) {
  close();
  const PhysicalPixels physical;  // desktop coordinates in physical pixels
  ComPtr<IDXGIFactory1> factory;
  if (HRESULT r = CreateDXGIFactory1(IID_PPV_ARGS(&factory)); FAILED(r)) return failed(describe("No DXGI", r), true);
  const std::vector<FoundOutput> outputs = desktop_outputs(*factory.Get());
  std::vector<ScreenRect> rects;
  for (const auto& found : outputs) rects.push_back(found.rect);
  const auto index = output_holding(rects, area);
  if (!index) return failed("no display output shows the monitor");
  const FoundOutput& found = outputs[*index];

  ComPtr<IDXGIOutput1> output1;
  if (HRESULT r = found.output.As(&output1); FAILED(r)) return failed(describe("No DXGI 1.2 output", r), true);
  if (const std::string missing = _make_device(*found.adapter.Get()); !missing.empty()) return failed(missing);

  auto parts = std::make_unique<Parts>();
  parts->context = _device->context;
  parts->output = found.rect;
  parts->area = area;
  if (HRESULT r = output1->DuplicateOutput(_device->device.Get(), &parts->duplication); FAILED(r)) {
    return failed(describe("DuplicateOutput failed", r), lasting_failure(r));
  }
  DXGI_OUTDUPL_DESC description{};
  parts->duplication->GetDesc(&description);
  if (description.Rotation != DXGI_MODE_ROTATION_IDENTITY && description.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED) {
    return failed("the output is rotated", true);
  }
  if (static_cast<int>(description.ModeDesc.Width) != found.rect.width ||
      static_cast<int>(description.ModeDesc.Height) != found.rect.height) {
    return failed("the output's mode and its desktop rectangle differ");
  }
  D3D11_TEXTURE2D_DESC texture{};
  texture.Width = static_cast<UINT>(area.width);
  texture.Height = static_cast<UINT>(area.height);
  texture.MipLevels = 1;
  texture.ArraySize = 1;
  texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;  // the duplicated image's, always
  texture.SampleDesc.Count = 1;
  texture.Usage = D3D11_USAGE_STAGING;
  texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;  // the mask paints on it
  if (HRESULT r = _device->device->CreateTexture2D(&texture, nullptr, &parts->staging); FAILED(r)) {
    return failed(describe("Cannot make the staging texture", r));
  }
  _parts = std::move(parts);
  return {true, false, {}};
}

DuplicatedLook DesktopDuplication::look() {
  Parts& p = *_parts;
  const auto lost = [](const char* what, HRESULT r) {
    return DuplicatedLook{DuplicatedLook::Status::lost, {}, {}, describe(what, r)};
  };
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  HRESULT r = p.duplication->AcquireNextFrame(0, &info, &resource);
  if (r == DXGI_ERROR_WAIT_TIMEOUT) return {};
  if (FAILED(r)) return lost("AcquireNextFrame failed", r);
  struct Release {
    IDXGIOutputDuplication* duplication;
    ~Release() { duplication->ReleaseFrame(); }
  } release{p.duplication.Get()};
  if (info.LastPresentTime.QuadPart == 0) return {};  // only the pointer moved

  std::vector<MovedRect> moved;
  std::vector<ScreenRect> dirty;
  p.metadata.resize(info.TotalMetadataBufferSize);
  UINT move_bytes = 0, dirty_bytes = 0;
  if (info.TotalMetadataBufferSize > 0) {
    auto* moves = reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(p.metadata.data());
    r = p.duplication->GetFrameMoveRects(info.TotalMetadataBufferSize, moves, &move_bytes);
    if (FAILED(r)) return lost("GetFrameMoveRects failed", r);
    auto* dirty_rects = reinterpret_cast<RECT*>(p.metadata.data() + move_bytes);
    r = p.duplication->GetFrameDirtyRects(info.TotalMetadataBufferSize - move_bytes, dirty_rects, &dirty_bytes);
    if (FAILED(r)) return lost("GetFrameDirtyRects failed", r);
    for (UINT i = 0; i < move_bytes / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
      moved.push_back({moves[i].SourcePoint.x, moves[i].SourcePoint.y, rect_of(moves[i].DestinationRect)});
    }
    for (UINT i = 0; i < dirty_bytes / sizeof(RECT); ++i) dirty.push_back(rect_of(dirty_rects[i]));
  } else {
    dirty.push_back({0, 0, p.output.width, p.output.height});  // a new image that says nothing of its changes
  }

  ComPtr<ID3D11Texture2D> image;
  if (r = resource.As(&image); FAILED(r)) return lost("The duplicated image is no texture", r);
  if (p.mapped) p.context->Unmap(p.staging.Get(), 0);
  p.mapped = false;
  const int left = p.area.left - p.output.left, top = p.area.top - p.output.top;
  const D3D11_BOX box{static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(left + p.area.width),
                      static_cast<UINT>(top + p.area.height), 1};
  p.context->CopySubresourceRegion(p.staging.Get(), 0, 0, 0, 0, image.Get(), 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (r = p.context->Map(p.staging.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped); FAILED(r)) {
    return lost("Cannot read the duplicated image", r);
  }
  p.mapped = true;
  const GrabPixels pixels{static_cast<std::uint8_t*>(mapped.pData), static_cast<int>(mapped.RowPitch), 4, p.area};
  return {DuplicatedLook::Status::drawn, pixels, changed_regions(p.output, p.area, dirty, moved), {}};
}

}  // namespace zuva
