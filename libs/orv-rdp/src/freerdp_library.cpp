/*
 * Defines the FreeRDP and WinPR functions the engine calls under the libraries' own names, so that
 * calls to them link without the libraries being linked in. load() opens the shared libraries once
 * and tells whether that worked. After that, each forwarder looks up the real function on its
 * first call, keeps the pointer in a function-local static and passes its arguments on unchanged.
 * The lookup goes from resolve() through symbol() to the handles kept by opened(). load() must
 * have returned true before a forwarder runs, because a failed lookup ends the process.
 */
#include "freerdp_library.hpp"

#include <dlfcn.h>
#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/rdpsnd.h>
#include <freerdp/codec/color.h>
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <winpr/collections.h>
#include <winpr/handle.h>
#include <winpr/synch.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv_diag/log.hpp"

// Exported by the client library without a declaration in its headers.
extern "C" rdpContext* freerdp_rdpsnd_get_context(rdpsndPlugin* plugin);

namespace orv_rdp::freerdp_library {

namespace {

// In the order they depend on each other; the major versions are those of the headers.
constexpr std::array kLibraries{"libwinpr2.so.2", "libfreerdp2.so.2", "libfreerdp-client2.so.2"};

// The result of the one attempt to open the libraries. ok is true only when each handle is set;
// after a failure the handles from the failed one onward stay null. The handles are not closed
// again, which keeps the function pointers cached by the forwarders valid until the process ends.
struct Opened {
  std::array<void*, kLibraries.size()> handles{};
  bool ok = false;
};

// The static is initialised by the lambda on the first call, and the language makes concurrent
// callers wait for it. A failure is kept like a success: later calls return the same result and do
// not try again, so a library installed meanwhile is only noticed after a restart.
const Opened& opened() {
  static const Opened libraries = [] {
    Opened out;
    for (std::size_t i = 0; i < kLibraries.size(); ++i) {
      // RTLD_NOW binds the library's function references at this point, so an incomplete
      // installation fails here, where it can be reported, and not in the middle of a session.
      // RTLD_LOCAL keeps its symbols out of the global scope, which is why symbol() has to ask the
      // handles.
      out.handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
      if (!out.handles[i]) {
        // dlerror() may return null, and building a std::string from null is undefined, hence the
        // empty fallback below. It also clears the message, so it is called once and its result
        // kept.
        const char* error = ::dlerror();
        orv_diag::warn("rdp", "the RDP library could not be opened",
                       {{"library", kLibraries[i]}, {"error", std::string(error ? error : "")}});
        // If the second library fails, handles[0] stays open and ok stays false; symbol() then
        // does not look at the handles at all.
        return out;
      }
    }
    out.ok = true;
    return out;
  }();
  return libraries;
}

// Only reached after load() succeeded: a missing function is a broken installation.
void* symbol(const char* name) {
  // This calls opened() and not a stored pointer, so a forwarder that runs before load() opens the
  // libraries on the spot, with the waiting that brings.
  const Opened& libraries = opened();
  if (libraries.ok) {
    for (void* handle : libraries.handles) {
      // The first handle that knows the name wins. dlsym also searches the dependencies of a
      // handle, so a function may be found through a library that only pulls in the one defining
      // it.
      if (void* found = ::dlsym(handle, name)) return found;
    }
  }
  // There is no error value that fits the return types of all forwarders, and returning null would
  // make the caller jump to address zero. The message names the function before the process stops.
  std::fprintf(stderr, "varnhelm: the RDP library has no %s\n", name);
  std::abort();
}

// The cast from void* cannot be checked, so F must be the exact pointer type of the function. The
// forwarders take it with decltype from the declaration they implement, which ties it to the
// headers they were compiled with; the major versions in kLibraries must stay in step with those.
template <class F>
F resolve(const char* name) {
  return reinterpret_cast<F>(symbol(name));
}

}  // namespace

bool load() { return opened().ok; }

}  // namespace orv_rdp::freerdp_library

using orv_rdp::freerdp_library::resolve;

extern "C" {

// The pattern of the forwarders below: decltype only inspects the declared type and does not call
// this function, while the string goes to dlsym and finds the library's function of the same name.
// The compiler does not compare the string with the function, so a copied forwarder needs its name
// changed in each place. The lookup is lazy: a function missing from the library shows up at its
// first call, not in load().
BOOL freerdp_abort_connect(freerdp* instance) {
  // on_worker() calls this from a cancellation, possibly while the worker thread is inside another
  // forwarder. Initialising a local static is thread-safe, so even a first call needs no lock.
  static const auto real = resolve<decltype(&freerdp_abort_connect)>("freerdp_abort_connect");
  return real(instance);
}

UINT16 freerdp_channels_get_id_by_name(freerdp* instance, const char* channel_name) {
  static const auto real = resolve<decltype(&freerdp_channels_get_id_by_name)>("freerdp_channels_get_id_by_name");
  return real(instance, channel_name);
}

BOOL freerdp_check_event_handles(rdpContext* context) {
  static const auto real = resolve<decltype(&freerdp_check_event_handles)>("freerdp_check_event_handles");
  return real(context);
}

BOOL freerdp_connect(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_connect)>("freerdp_connect");
  return real(instance);
}

void freerdp_context_free(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_context_free)>("freerdp_context_free");
  real(instance);
}

BOOL freerdp_context_new(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_context_new)>("freerdp_context_new");
  return real(instance);
}

BOOL freerdp_disconnect(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_disconnect)>("freerdp_disconnect");
  return real(instance);
}

UINT32 freerdp_error_info(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_error_info)>("freerdp_error_info");
  return real(instance);
}

// Releases the instance itself, so freerdp_context_free() has to run before it, while the pointer
// is still valid.
void freerdp_free(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_free)>("freerdp_free");
  real(instance);
}

const char* freerdp_get_error_info_string(UINT32 code) {
  static const auto real = resolve<decltype(&freerdp_get_error_info_string)>("freerdp_get_error_info_string");
  return real(code);
}

DWORD freerdp_get_event_handles(rdpContext* context, HANDLE* events, DWORD count) {
  static const auto real = resolve<decltype(&freerdp_get_event_handles)>("freerdp_get_event_handles");
  return real(context, events, count);
}

UINT32 freerdp_get_last_error(rdpContext* context) {
  static const auto real = resolve<decltype(&freerdp_get_last_error)>("freerdp_get_last_error");
  return real(context);
}

const char* freerdp_get_last_error_string(UINT32 error) {
  static const auto real = resolve<decltype(&freerdp_get_last_error_string)>("freerdp_get_last_error_string");
  return real(error);
}

// Many neighbouring parameters share the type UINT32, so two of them swapped in the call below
// would still compile. Keep the order of the header.
BOOL freerdp_image_copy_from_pointer_data(BYTE* pDstData, UINT32 DstFormat, UINT32 nDstStep, UINT32 nXDst, UINT32 nYDst, UINT32 nWidth, UINT32 nHeight, const BYTE* xorMask, UINT32 xorMaskLength, const BYTE* andMask, UINT32 andMaskLength, UINT32 xorBpp, const gdiPalette* palette) {
  static const auto real = resolve<decltype(&freerdp_image_copy_from_pointer_data)>("freerdp_image_copy_from_pointer_data");
  return real(pDstData, DstFormat, nDstStep, nXDst, nYDst, nWidth, nHeight, xorMask, xorMaskLength, andMask, andMaskLength, xorBpp, palette);
}

BOOL freerdp_input_send_extended_mouse_event(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
  static const auto real = resolve<decltype(&freerdp_input_send_extended_mouse_event)>("freerdp_input_send_extended_mouse_event");
  return real(input, flags, x, y);
}

BOOL freerdp_input_send_keyboard_event_ex(rdpInput* input, BOOL down, UINT32 rdp_scancode) {
  static const auto real = resolve<decltype(&freerdp_input_send_keyboard_event_ex)>("freerdp_input_send_keyboard_event_ex");
  return real(input, down, rdp_scancode);
}

BOOL freerdp_input_send_mouse_event(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
  static const auto real = resolve<decltype(&freerdp_input_send_mouse_event)>("freerdp_input_send_mouse_event");
  return real(input, flags, x, y);
}

BOOL freerdp_input_send_synchronize_event(rdpInput* input, UINT32 flags) {
  static const auto real = resolve<decltype(&freerdp_input_send_synchronize_event)>("freerdp_input_send_synchronize_event");
  return real(input, flags);
}

BOOL freerdp_input_send_unicode_keyboard_event(rdpInput* input, UINT16 flags, UINT16 code) {
  static const auto real = resolve<decltype(&freerdp_input_send_unicode_keyboard_event)>("freerdp_input_send_unicode_keyboard_event");
  return real(input, flags, code);
}

freerdp* freerdp_new(void) {
  static const auto real = resolve<decltype(&freerdp_new)>("freerdp_new");
  return real();
}

int freerdp_register_addin_provider(FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN provider, DWORD dwFlags) {
  static const auto real = resolve<decltype(&freerdp_register_addin_provider)>("freerdp_register_addin_provider");
  return real(provider, dwFlags);
}

// FreeRDP's accessors are typed: id must name a boolean setting here and a UINT32 one in
// freerdp_settings_get_uint32(). Both take a plain size_t, so the compiler does not notice a
// mix-up.
BOOL freerdp_settings_get_bool(const rdpSettings* settings, size_t id) {
  static const auto real = resolve<decltype(&freerdp_settings_get_bool)>("freerdp_settings_get_bool");
  return real(settings, id);
}

UINT32 freerdp_settings_get_uint32(const rdpSettings* settings, size_t id) {
  static const auto real = resolve<decltype(&freerdp_settings_get_uint32)>("freerdp_settings_get_uint32");
  return real(settings, id);
}

BOOL freerdp_settings_set_bool(rdpSettings* settings, size_t id, BOOL param) {
  static const auto real = resolve<decltype(&freerdp_settings_set_bool)>("freerdp_settings_set_bool");
  return real(settings, id, param);
}

BOOL freerdp_settings_set_string(rdpSettings* settings, size_t id, const char* param) {
  static const auto real = resolve<decltype(&freerdp_settings_set_string)>("freerdp_settings_set_string");
  return real(settings, id, param);
}

BOOL freerdp_settings_set_uint32(rdpSettings* settings, size_t id, UINT32 param) {
  static const auto real = resolve<decltype(&freerdp_settings_set_uint32)>("freerdp_settings_set_uint32");
  return real(settings, id, param);
}

BOOL freerdp_shall_disconnect(freerdp* instance) {
  static const auto real = resolve<decltype(&freerdp_shall_disconnect)>("freerdp_shall_disconnect");
  return real(instance);
}

void gdi_free(freerdp* instance) {
  static const auto real = resolve<decltype(&gdi_free)>("gdi_free");
  real(instance);
}

BOOL gdi_init(freerdp* instance, UINT32 format) {
  static const auto real = resolve<decltype(&gdi_init)>("gdi_init");
  return real(instance, format);
}

BOOL gdi_resize(rdpGdi* gdi, UINT32 width, UINT32 height) {
  static const auto real = resolve<decltype(&gdi_resize)>("gdi_resize");
  return real(gdi, width, height);
}

void graphics_register_pointer(rdpGraphics* graphics, rdpPointer* pointer) {
  static const auto real = resolve<decltype(&graphics_register_pointer)>("graphics_register_pointer");
  real(graphics, pointer);
}

// Has the signature of an addin provider, so the address of this forwarder can be handed to
// freerdp_register_addin_provider(). The entry point it returns may lie in the opened library,
// another reason for keeping the handles open.
PVIRTUALCHANNELENTRY freerdp_channels_load_static_addin_entry(LPCSTR pszName, LPCSTR pszSubsystem, LPCSTR pszType, DWORD dwFlags) {
  static const auto real = resolve<decltype(&freerdp_channels_load_static_addin_entry)>("freerdp_channels_load_static_addin_entry");
  return real(pszName, pszSubsystem, pszType, dwFlags);
}

BOOL freerdp_client_add_dynamic_channel(rdpSettings* settings, size_t count, char** params) {
  static const auto real = resolve<decltype(&freerdp_client_add_dynamic_channel)>("freerdp_client_add_dynamic_channel");
  return real(settings, count, params);
}

BOOL freerdp_client_add_static_channel(rdpSettings* settings, size_t count, char** params) {
  static const auto real = resolve<decltype(&freerdp_client_add_static_channel)>("freerdp_client_add_static_channel");
  return real(settings, count, params);
}

BOOL freerdp_client_load_addins(rdpChannels* channels, rdpSettings* settings) {
  static const auto real = resolve<decltype(&freerdp_client_load_addins)>("freerdp_client_load_addins");
  return real(channels, settings);
}

// Its type comes from the declaration at the top of this source, not from a library header. If the
// library changed the signature, the compiler would not notice.
rdpContext* freerdp_rdpsnd_get_context(rdpsndPlugin* plugin) {
  static const auto real = resolve<decltype(&freerdp_rdpsnd_get_context)>("freerdp_rdpsnd_get_context");
  return real(plugin);
}

// WinPR's function, despite the Windows name: it takes WinPR handles, not file descriptors.
BOOL CloseHandle(HANDLE hObject) {
  static const auto real = resolve<decltype(&CloseHandle)>("CloseHandle");
  return real(hObject);
}

// The A belongs to the exported name. The name without it is only a macro in the header, which
// dlsym could not find.
HANDLE CreateFileDescriptorEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, int FileDescriptor, ULONG mode) {
  static const auto real = resolve<decltype(&CreateFileDescriptorEventA)>("CreateFileDescriptorEventA");
  return real(lpEventAttributes, bManualReset, bInitialState, FileDescriptor, mode);
}

int PubSub_Subscribe(wPubSub* pubSub, const char* EventName, pEventHandler EventHandler) {
  static const auto real = resolve<decltype(&PubSub_Subscribe)>("PubSub_Subscribe");
  return real(pubSub, EventName, EventHandler);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  static const auto real = resolve<decltype(&WaitForMultipleObjects)>("WaitForMultipleObjects");
  return real(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

}  // extern "C"
