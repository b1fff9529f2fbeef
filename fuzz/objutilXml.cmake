# The XML loader with the node factory, strict and lenient, and the round trip.
qarsen_fuzz(objutilXml)
