# An HTTP server's response: status line, headers, Location, body; the URL parser.
qarsen_fuzz(httpResponse)
