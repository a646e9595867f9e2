/*
 * Sorts failures of port operations into a small set of kinds and presents them to callers. The
 * factory functions pick the kind from an errno-style code, and codes with no kind of their own
 * end up in from_io, which keeps the raw code. The result is read back as a fixed code word, a
 * rendered message, or a JSON object that joins the two.
 */
#include "orv_serial/error.hpp"

#include <cerrno>
#include <utility>

#include "orv_i18n/message.hpp"

namespace orv_serial::error {
namespace {

SerialError make(Kind kind, std::string subject) {
  SerialError e;
  e.kind = kind;
  e.subject = std::move(subject);
  return e;
}

std::string detail(std::string_view first, std::error_code io) {
  std::string out(first);
  out += ": ";
  out += orv_i18n::param_text(io);
  return out;
}

}  // namespace

SerialError SerialError::not_found(std::string_view port) { return make(Kind::NotFound, std::string(port)); }

SerialError SerialError::not_serial(std::string_view port) {
  return make(Kind::NotASerialPort, std::string(port));
}

SerialError SerialError::from_io(std::error_code io) {
  SerialError e = make(Kind::Io, {});
  e.io = io;
  return e;
}

SerialError SerialError::from_open(std::string_view port, std::error_code io,
                                   std::optional<std::string> group) {
  // The case labels are errno numbers, which mean something only in these two categories; an equal
  // number from another category must go to from_io.
  if (io.category() == std::system_category() || io.category() == std::generic_category()) {
    switch (io.value()) {
      case ENOENT:
      case ENXIO:
      case ENODEV:
        return not_found(port);
      case EACCES:
      case EPERM: {
        SerialError e = make(Kind::PermissionDenied, std::string(port));
        // The group is kept for a refused permission only; the other outcomes drop it.
        e.group = std::move(group);
        return e;
      }
      case EBUSY:
        return make(Kind::Busy, std::string(port));
      case ENOTTY:
        return not_serial(port);
      case EINVAL:
        // The message for this kind is built from the subject alone, so the system's error text is
        // folded into it after the name.
        return make(Kind::InvalidSettings, detail(port, io));
      default:
        break;
    }
  }
  return from_io(io);
}

SerialError SerialError::from_configure(std::string_view context, std::error_code io) {
  if (io == std::errc::invalid_argument || io == std::errc::not_supported ||
      io == std::errc::operation_not_supported) {
    return make(Kind::InvalidSettings, detail(context, io));
  }
  return from_io(io);
}

std::string_view SerialError::code() const {
  switch (kind) {
    case Kind::NotFound: return "notFound";
    case Kind::PermissionDenied: return "permission";
    case Kind::Busy: return "busy";
    case Kind::InvalidSettings: return "settings";
    case Kind::NotASerialPort: return "notSerial";
    case Kind::Io: break;
  }
  return "io";
}

std::string SerialError::display() const {
  const char* key = nullptr;
  switch (kind) {
    case Kind::NotFound: key = "be.serial.notFound"; break;
    case Kind::PermissionDenied: key = "be.serial.permission"; break;
    case Kind::Busy: key = "be.serial.busy"; break;
    case Kind::InvalidSettings: key = "be.serial.settings"; break;
    case Kind::NotASerialPort: key = "be.serial.notSerial"; break;
    // Returns early because an I/O failure has no key or subject, just the code. Each kind that
    // leaves the switch must have set key.
    case Kind::Io: return orv_i18n::param_text(io);
  }
  return orv_i18n::Msg(key).arg("port", subject).render();
}

orv_core::Json SerialError::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["code"] = std::string(code());
  out["message"] = display();
  // The "group" entry is absent, not null, when the group could not be found.
  if (kind == Kind::PermissionDenied && group) out["group"] = *group;
  return out;
}

}  // namespace orv_serial::error
