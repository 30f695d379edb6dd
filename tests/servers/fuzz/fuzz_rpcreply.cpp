// The RPC reply reader and the record decoders: the first byte picks the
// reply shape, the rest is the reply text as a gateway would send it.
#include <cstdint>
#include <string>

#include "servers/rpc.h"
#include "servers/rpcproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kShapes[] = {RPC_SHAPE_STORAGE, RPC_SHAPE_SERVER_INFO, RPC_SHAPE_FILE_LIST,
                                          RPC_SHAPE_EVENT_PAGE, "R", "i{ii[i]}", "s", "L3i", "[ss4i]"};
    const char* shape = kShapes[data[0] % (sizeof kShapes / sizeof kShapes[0])];
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    RpcValue v;
    if (RpcParseReplyText(reply, shape, &v) == 0) {
        RpcStorageInfo s;
        RpcServerInfo si;
        RpcFileList fl;
        RpcEventLogPage ep;
        RpcDecodeStorageInfo(v, &s);
        RpcDecodeServerInfo(v, &si);
        RpcDecodeFileList(v, &fl);
        RpcDecodeEventLogPage(v, &ep);
    }
    // Numeric character references on the raw text too.
    std::string text = reply.substr(0, 300);
    text.push_back('\0');
    int len = int(text.size() - 1);
    DecodeNumericCharRefs(text.data(), &len);
    return 0;
}
