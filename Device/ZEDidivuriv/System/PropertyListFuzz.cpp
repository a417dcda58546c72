// Settings files from outside: whatever the bytes, the loader either refuses them or builds a
// tree whose written form it reads back; from then on writing and reading change nothing.
// Key paths over the tree never reach outside it.
#include "Device/ZEDidivuriv/System/XNode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using QV::XNode;

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Written(const XNode& node)
{
    XNode::OutputString out;
    Require(node.Write(out, XNode::WriteDocument | XNode::WriteVolatile) == 0);
    return out.text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > XNode::MaxDocumentBytes)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    XNode error(nullptr, XNode::KindNone);
    XNode* root = XNode::LoadFromMemory(text, size, "fuzz", &error);
    if (root == nullptr)
    {
        Require(error.GetKind() == XNode::KindString);
        return 0;
    }
    // Nodes that had no kind leave the first written form; what is left stays.
    const std::string once = Written(*root);
    XNode* again = XNode::LoadFromMemory(once.data(), once.size(), "fuzz", nullptr);
    Require(again != nullptr);
    const std::string twice = Written(*again);
    XNode* third = XNode::LoadFromMemory(twice.data(), twice.size(), "fuzz", nullptr);
    Require(third != nullptr);
    Require(Written(*third) == twice);
    delete third;
    // The input's first bytes as a key path, read and then created.
    const std::string path(text, size < 32 ? size : 32);
    const std::string cut = path.substr(0, path.find('\0'));
    again->FindPath(cut.c_str(), 0);
    if (XNode* made = again->FindPath(cut.c_str(), XNode::PathCreate))
        made->SetInt(1);
    delete again;
    delete root;
    return 0;
}
