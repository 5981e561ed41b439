#include "service.h"

namespace local_service {

// The model gateway on the same origin as the client service, so the client
// sends it the session's credentials. Endpoints under "/gateway/newapi/"
// check them with service.authorize(req, res) first.
void register_gateway(httplib::Server& server, Service& service) {
    (void)server;
    (void)service;
}

}  // namespace local_service
