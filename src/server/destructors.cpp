// The destructors of the exported classes of this folder that have no unit of their own for it. They are out
// of line so that a host program calls them as the library's symbols, and derives from the interfaces with
// the library's one vtable and type info.

#include "quorpkg/http_client.h"
#include "quorpkg/server_list.h"

namespace QUORPackageCore {

HttpClient::~HttpClient() = default;
HttpClientImpl::~HttpClientImpl() = default;
ServerListRepository::~ServerListRepository() = default;
ServerListRepositoryImpl::~ServerListRepositoryImpl() = default;
ServerListFilter::~ServerListFilter() = default;
ServerListFilterImpl::~ServerListFilterImpl() = default;
ServerListService::~ServerListService() = default;
ServerListServiceImpl::~ServerListServiceImpl() = default;

} // namespace QUORPackageCore
