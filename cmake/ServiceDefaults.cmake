# The makers' web service as the program knows it without a service.ini: the
# defaults of the EndpointUrl and Namespace settings, which the generated
# SOAP proxy also carries as its own fallback endpoint and default actions.
# Reserved names reach nobody until the makers' own host goes here.
set(QUILL_SERVICE_ENDPOINT_URL "http://ws.quillmoor.example:81/virelle.asmx")
set(QUILL_SERVICE_NAMESPACE "http://ws.quillmoor.example/")
