// The one translation unit that holds the compiled parts of Boost.Asio, its TLS layer and
// Boost.Beast; every other unit includes their headers as declarations only.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
