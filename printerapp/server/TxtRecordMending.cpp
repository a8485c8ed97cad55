#include "printerapp/server/TxtRecordMending.h"

#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace TxtRecordMending {
namespace {

// Set once the server is made; until then (and in programs that never make
// one) records pass untouched.
std::atomic<bool> gInstalled{false};
std::atomic<bool> gTlsOnly{false};
std::atomic<bool> gNoTls{false};

// DNS-SD keys are compared without case.
bool hasKey(const std::string& entry, const char* key) {
    const std::size_t length = std::strlen(key);
    return entry.size() >= length && strncasecmp(entry.c_str(), key, length) == 0 &&
           (entry.size() == length || entry[length] == '=');
}

}  // namespace

std::vector<std::string> mend(const std::vector<std::string>& entries, ServerTls tls) {
    static const std::string kPlainAdmin = "adminurl=http://";
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        // "TLS" tells clients they may upgrade or use ipps: not when TLS is off.
        if (tls.noTls && hasKey(entry, "TLS")) continue;
        // The scheme printer-more-info has for a client beyond loopback.
        if (tls.tlsOnly && hasKey(entry, "adminurl") && entry.size() > kPlainAdmin.size() &&
            strncasecmp(entry.c_str(), kPlainAdmin.c_str(), kPlainAdmin.size()) == 0) {
            out.push_back("adminurl=https://" + entry.substr(kPlainAdmin.size()));
            continue;
        }
        out.push_back(entry);
    }
    return out;
}

void install(pappl_system_t* system) {
    gTlsOnly = papplSystemGetTLSOnly(system);
    gNoTls = (papplSystemGetOptions(system) & PAPPL_SOPTIONS_NO_TLS) != 0;
    gInstalled = true;
}

}  // namespace TxtRecordMending

// The Avahi client call PAPPL 1.3.1 (built with Avahi, as Debian's is)
// registers each printer's and the system's services with, wrapped: the
// executable's definition comes first in the dynamic linker's search and
// passes on to libavahi-client's own with the mended record. Avahi copies the
// record before it returns.
extern "C" int avahi_entry_group_add_service_strlst(AvahiEntryGroup* group, AvahiIfIndex interface,
                                                    AvahiProtocol protocol, AvahiPublishFlags flags,
                                                    const char* name, const char* type,
                                                    const char* domain, const char* host,
                                                    uint16_t port, AvahiStringList* txt) {
    using AddService =
        int (*)(AvahiEntryGroup*, AvahiIfIndex, AvahiProtocol, AvahiPublishFlags, const char*,
                const char*, const char*, const char*, uint16_t, AvahiStringList*);
    static const auto addService =
        reinterpret_cast<AddService>(dlsym(RTLD_NEXT, "avahi_entry_group_add_service_strlst"));
    if (!addService) return AVAHI_ERR_NOT_SUPPORTED;
    if (!TxtRecordMending::gInstalled || !txt) {
        return addService(group, interface, protocol, flags, name, type, domain, host, port, txt);
    }
    std::vector<std::string> entries;
    for (const AvahiStringList* node = txt; node; node = node->next) {
        entries.emplace_back(reinterpret_cast<const char*>(node->text), node->size);
    }
    const std::vector<std::string> mended =
        TxtRecordMending::mend(entries, {TxtRecordMending::gTlsOnly, TxtRecordMending::gNoTls});
    if (mended == entries) {
        return addService(group, interface, protocol, flags, name, type, domain, host, port, txt);
    }
    // Each addition goes in front: added last to first, the order stays.
    std::unique_ptr<AvahiStringList, void (*)(AvahiStringList*)> record(nullptr,
                                                                        avahi_string_list_free);
    for (auto entry = mended.rbegin(); entry != mended.rend(); ++entry) {
        AvahiStringList* longer = avahi_string_list_add_arbitrary(
            record.get(), reinterpret_cast<const uint8_t*>(entry->data()), entry->size());
        if (!longer) return AVAHI_ERR_NO_MEMORY;
        record.release();
        record.reset(longer);
    }
    return addService(group, interface, protocol, flags, name, type, domain, host, port,
                      record.get());
}
