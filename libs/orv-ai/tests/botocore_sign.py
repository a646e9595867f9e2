"""Signs requests with botocore's SigV4 signer, as the peer of the request
signing tests. Reads a JSON list of requests from argv[1] and writes, for
each, the canonical request, the string to sign and the authorization value
to argv[2]."""
import json
import sys

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(case):
    credentials = Credentials(case["access_key"], case["secret_key"], case.get("token"))
    auth = SigV4Auth(credentials, case["service"], case["region"])
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode(),
                         headers=case["headers"])
    # The same steps as add_auth, with the time stamp fixed by the case.
    request.context["timestamp"] = case["amz_date"]
    auth._modify_request_before_signing(request)
    canonical = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical)
    signature = auth.signature(string_to_sign, request)
    auth._inject_signature_to_request(request, signature)
    return {"canonical_request": canonical, "string_to_sign": string_to_sign,
            "authorization": request.headers["Authorization"]}


with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump([sign(c) for c in cases], f)
