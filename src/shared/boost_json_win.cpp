// Boost.JSON compiled from its headers, for builds where Debian's compiled library does not fit.
#include <boost/json/src.hpp>
