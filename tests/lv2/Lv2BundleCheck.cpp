// Checks that the built LV2 bundle names the same plug-in URI in its manifest and in its
// binary: hosts built on lilv refuse a bundle whose two URIs differ.
//
//   vesk_lv2_check BUNDLE_DIR EXPECTED_URI
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
struct Descriptor // the leading fields of LV2_Descriptor
{
    const char* uri;
};
using DescriptorFunction = const Descriptor* (*) (unsigned int);

int fail(const std::string& message)
{
    std::cerr << "FAIL: " << message << "\n";
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: vesk_lv2_check BUNDLE_DIR EXPECTED_URI");

    const std::string bundle = argv[1], expected = argv[2];

    std::ifstream manifest(bundle + "/manifest.ttl");
    if (! manifest)
        return fail("no manifest.ttl in " + bundle);
    std::stringstream text;
    text << manifest.rdbuf();
    if (text.str().find("<" + expected + ">") == std::string::npos)
        return fail("manifest.ttl does not name <" + expected + ">");

    // The binary the manifest names: lv2:binary <file.so>
    const auto& ttl = text.str();
    const auto key = ttl.find("lv2:binary");
    const auto open = key == std::string::npos ? key : ttl.find('<', key);
    const auto close = open == std::string::npos ? open : ttl.find('>', open);
    if (close == std::string::npos)
        return fail("manifest.ttl names no lv2:binary");
    const std::string binary = bundle + "/" + ttl.substr(open + 1, close - open - 1);
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return fail(std::string("cannot load ") + binary + ": " + dlerror());

    auto function = reinterpret_cast<DescriptorFunction>(dlsym(handle, "lv2_descriptor"));
    if (function == nullptr)
        return fail("the binary exports no lv2_descriptor");

    const Descriptor* d = function(0);
    if (d == nullptr || d->uri == nullptr)
        return fail("lv2_descriptor(0) gives no plug-in");
    if (expected != d->uri)
        return fail(std::string("binary URI ") + d->uri + " differs from the manifest's " + expected);

    std::cout << "LV2 manifest and binary agree on " << d->uri << "\n";
    return 0;
}
