#pragma once

#include <cstddef>
#include <string>

// Which devices a printer may print to: real printer connections only. A
// "file:" device writes wherever the server may write, so it is refused
// unless the server was started for testing with it allowed.
class DeviceUriPolicy {
  public:
    // Longest device URI taken, as PAPPL keeps them.
    static constexpr std::size_t kMaxUriLength = 1023;

    explicit DeviceUriPolicy(bool allowFileDevices = false) : allowFileDevices_(allowFileDevices) {}

    // True when `uri` may be used; otherwise false with the reason in `reason`.
    bool allows(const std::string& uri, std::string& reason) const;

    bool allowsFileDevices() const { return allowFileDevices_; }

  private:
    bool allowFileDevices_;
};
