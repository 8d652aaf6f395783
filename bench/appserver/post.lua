-- wrk: the map check's first call, GetVdDtInicial, as the screen sends it.
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"GetVdDtInicial","params":["0000000001","01",{"$date":45731}]}'
wrk.headers["Content-Type"] = "application/json"
